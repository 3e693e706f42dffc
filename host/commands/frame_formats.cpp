#include "commands/frame_formats.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace commands {
namespace {

constexpr uint8_t FlagError = 0x80;

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

double Seconds(int64_t sample, uint32_t sampleRate) {
    return sampleRate ? static_cast<double>(sample) / sampleRate : 0.0;
}

}  // namespace

std::string SecondsText(int64_t sample, uint32_t sampleRate) {
    std::string text = TimeText(sample, sampleRate);
    return text.substr(0, text.size() - 2);   // " s"
}

void WriteFramesJson(std::ostream& out, const std::vector<ListedFrame>& frames, uint32_t sampleRate) {
    for (const ListedFrame& listed : frames) {
        const contract::FrameView& frame = listed.frame;
        nlohmann::ordered_json object;
        object["index"] = listed.index;
        object["first_sample"] = frame.firstSample;
        object["last_sample"] = frame.lastSample;
        object["start_time"] = Seconds(frame.firstSample, sampleRate);
        object["end_time"] = Seconds(frame.lastSample, sampleRate);
        object["packet"] = frame.packetId;
        object["kind"] = frame.kind;
        object["flags"] = frame.flags;
        object["error"] = (frame.flags & FlagError) != 0;
        object["discarded"] = !frame.visible;
        object["value1"] = frame.value1;
        object["value2"] = frame.value2;
        nlohmann::ordered_json bubbles = nlohmann::ordered_json::object();
        for (const ListedBubble& bubble : listed.bubbles) {
            bubbles[bubble.label] = bubble.texts;
            if (bubble.label == "TDI") object["tdi"] = bubble.text;
            if (bubble.label == "TDO") object["tdo"] = bubble.text;
        }
        object["bubbles"] = std::move(bubbles);
        // Texts come from the plug-in: bytes that are not UTF-8 are replaced, not fatal.
        out << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    }
}

void WriteFramesCsv(std::ostream& out, const std::vector<ListedFrame>& frames, uint32_t sampleRate,
                    const std::vector<BubbleColumn>& columns) {
    out << "index,first_sample,last_sample,start_time,end_time,packet,kind,flags,discarded";
    for (const BubbleColumn& column : columns) out << "," << CsvField(column.label);
    out << "\n";
    for (const ListedFrame& listed : frames) {
        const contract::FrameView& frame = listed.frame;
        char flags[8];
        std::snprintf(flags, sizeof flags, "0x%02X", frame.flags);
        out << listed.index << "," << frame.firstSample << "," << frame.lastSample << ","
            << SecondsText(frame.firstSample, sampleRate) << "," << SecondsText(frame.lastSample, sampleRate) << ","
            << frame.packetId << "," << static_cast<unsigned>(frame.kind) << "," << flags << ","
            << (frame.visible ? 0 : 1);
        for (const BubbleColumn& column : columns) {
            std::string text;
            for (const ListedBubble& bubble : listed.bubbles)
                if (bubble.channel == column.channel) text = bubble.text;
            out << "," << CsvField(text);
        }
        out << "\n";
    }
}

}  // namespace commands
