#include "commands/frame_formats.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "commands/terminal_text.h"

namespace commands {

// Copies whole valid sequences and replaces each byte that belongs to none by four characters of
// text, so nothing is lost silently. The bytes E2 82 41 become \xE2\x82A: the third byte is no
// continuation, so E2 is escaped, then 82, which cannot lead, and A is kept.
std::string ValidUtf8(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        // Length 0 marks a byte that cannot start a character: a continuation byte 80 to BF, C0
        // and C1, which could only begin overlong forms, and F5 upwards.
        size_t length = lead < 0x80                    ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
        // The length test comes before any following byte is read, so a sequence cut off at the
        // end of the text is escaped and never read past.
        bool ok = length > 0 && i + length <= size;
        for (size_t k = 1; ok && k < length; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
        // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
        if (ok && length == 3) ok = !(lead == 0xE0 && bytes[i + 1] < 0xA0) && !(lead == 0xED && bytes[i + 1] >= 0xA0);
        // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one there is.
        if (ok && length == 4) ok = !(lead == 0xF0 && bytes[i + 1] < 0x90) && !(lead == 0xF4 && bytes[i + 1] >= 0x90);
        if (ok) {
            valid.append(text, i, length);
            i += length;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
            valid += escaped;
            // Only one byte is skipped, so a valid character right after the bad byte is still
            // found.
            ++i;
        }
    }
    return valid;
}

// The text is made valid first because dump throws on invalid UTF-8 by default. The result
// includes the surrounding quotes.
std::string JsonString(const std::string& text) { return nlohmann::json(ValidUtf8(text)).dump(); }

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a"b becomes "a""b". An empty text stays empty, without quotes.
std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A kind without a name here is given as its decimal number, so the field is never empty.
std::string MarkerKindName(uint32_t kind) {
    switch (kind) {
        case 0: return "state-change";
        case 4: return "clock-rise";
        case 7: return "glitch";
        case 10: return "one";
        case 11: return "zero";
        default: return std::to_string(kind);
    }
}

namespace {

class TextSink : public FrameSink {
public:
    TextSink(std::ostream& out, uint32_t sampleRate) : out_(out), sampleRate_(sampleRate) {}
    void Frame(const ListedFrame& frame) override { PrintFrame(out_, frame, sampleRate_); }
    void Marker(const std::string& label, const contract::MarkerView& marker) override {
        out_ << "marker " << TerminalText(label) << ": sample " << marker.sample << ", kind " << marker.kind << " ("
             << MarkerKindName(marker.kind) << ")\n";
    }

private:
    std::ostream& out_;
    uint32_t sampleRate_;
};

// Builds each line by hand, which fixes the order of the keys and lets the times stand as
// decimals. Values that do not apply are left out instead of written as null.
class JsonSink : public FrameSink {
public:
    JsonSink(std::ostream& out, uint32_t sampleRate) : out_(out), sampleRate_(sampleRate) {}

    void Frame(const ListedFrame& listed) override {
        const contract::FrameView& frame = listed.frame;
        std::string line = "{\"type\":\"frame\",\"index\":" + std::to_string(listed.index);
        line += ",\"first_sample\":" + std::to_string(frame.firstSample);
        line += ",\"last_sample\":" + std::to_string(frame.lastSample);
        // Times as exact decimals of the sample numbers, never a binary fraction's noise.
        line += ",\"start_time\":" + SecondsText(frame.firstSample, sampleRate_);
        line += ",\"end_time\":" + SecondsText(frame.lastSample, sampleRate_);
        line += ",\"packet\":" + std::to_string(frame.packetId);
        // A negative attempt means there is none; bits follows the same rule below.
        if (listed.attempt >= 0) line += ",\"attempt\":" + std::to_string(listed.attempt);
        line += ",\"kind\":" + std::to_string(frame.kind);
        line += ",\"kind_name\":" + JsonString(listed.kindName);
        line += ",\"flags\":" + std::to_string(frame.flags);
        line += ",\"flag_names\":" + JsonString(listed.flagNames);
        line += std::string(",\"error\":") + ((frame.flags & contract::FlagError) ? "true" : "false");
        line += std::string(",\"discarded\":") + (frame.visible ? "false" : "true");
        line += ",\"value1\":" + std::to_string(frame.value1);
        line += ",\"value2\":" + std::to_string(frame.value2);
        line += ",\"text\":" + JsonString(listed.MainText());
        line += ",\"bubbles\":{";
        // The texts of the TDI and TDO bubbles are repeated as top-level keys, so a reader need
        // not search the bubbles object. They are matched by label and omitted when empty.
        std::string tdi, tdo;
        bool first = true;
        for (const ListedBubble& bubble : listed.bubbles) {
            line += (first ? "" : ",") + JsonString(bubble.label) + ":[";
            first = false;
            for (size_t i = 0; i < bubble.texts.size(); ++i) line += (i ? "," : "") + JsonString(bubble.texts[i]);
            line += "]";
            if (bubble.label == "TDI") tdi = bubble.text;
            if (bubble.label == "TDO") tdo = bubble.text;
        }
        line += "}";
        if (!tdi.empty()) line += ",\"tdi\":" + JsonString(tdi);
        if (!tdo.empty()) line += ",\"tdo\":" + JsonString(tdo);
        if (listed.bits >= 0) line += ",\"bits\":" + std::to_string(listed.bits);
        out_ << line << "}\n";
    }

    void Marker(const std::string& label, const contract::MarkerView& marker) override {
        out_ << "{\"type\":\"marker\",\"channel\":" << JsonString(label) << ",\"sample\":" << marker.sample
             << ",\"time\":" << SecondsText(static_cast<int64_t>(marker.sample), sampleRate_)
             << ",\"kind\":" << marker.kind << ",\"kind_name\":" << JsonString(MarkerKindName(marker.kind)) << "}\n";
    }

private:
    std::ostream& out_;
    uint32_t sampleRate_;
};

// The header is written in the constructor, so it appears even when no frame follows. Its 14 fixed
// names must match the fields Frame writes, in number and order. Marker is not overridden here, so
// the base class decides what becomes of a marker.
class CsvSink : public FrameSink {
public:
    CsvSink(std::ostream& out, uint32_t sampleRate, std::vector<BubbleColumn> columns)
        : out_(out), sampleRate_(sampleRate), columns_(std::move(columns)) {
        out_ << "index,first_sample,last_sample,start_time,end_time,packet,attempt,kind,kind_name,flags,flag_names,"
                "error,"
                "discarded,bits";
        for (const BubbleColumn& column : columns_) out_ << "," << CsvField(column.label);
        out_ << "\n";
    }

    void Frame(const ListedFrame& listed) override {
        const contract::FrameView& frame = listed.frame;
        char flags[8];
        std::snprintf(flags, sizeof flags, "0x%02X", frame.flags);
        // The kind is cast to unsigned so that a byte-sized value prints as a number and not as a
        // character. A missing attempt or bit count leaves its field empty, which keeps the later
        // columns in place.
        out_ << listed.index << "," << frame.firstSample << "," << frame.lastSample << ","
             << SecondsText(frame.firstSample, sampleRate_) << "," << SecondsText(frame.lastSample, sampleRate_) << ","
             << frame.packetId << "," << (listed.attempt >= 0 ? std::to_string(listed.attempt) : "") << ","
             << static_cast<unsigned>(frame.kind) << "," << CsvField(listed.kindName) << "," << flags << ","
             << CsvField(listed.flagNames) << "," << ((frame.flags & contract::FlagError) ? 1 : 0) << ","
             << (frame.visible ? 0 : 1) << ",";
        if (listed.bits >= 0) out_ << listed.bits;
        // Walks the columns, not the bubbles, so every row has the header's width: a channel
        // without a bubble gives an empty field, and a bubble on a channel without a column is not
        // written.
        for (const BubbleColumn& column : columns_) {
            std::string text;
            for (const ListedBubble& bubble : listed.bubbles)
                if (bubble.channel == column.channel) text = bubble.text;
            out_ << "," << CsvField(text);
        }
        out_ << "\n";
    }

private:
    std::ostream& out_;
    uint32_t sampleRate_;
    std::vector<BubbleColumn> columns_;
};

}  // namespace

// Any format other than Json and Csv falls back to text. Only the CSV sink needs the columns and
// it keeps its own copy, so the caller's vector may go away.
std::unique_ptr<FrameSink> MakeFrameSink(FrameFormat format, std::ostream& out, uint32_t sampleRate,
                                         const std::vector<BubbleColumn>& columns) {
    switch (format) {
        case FrameFormat::Json: return std::make_unique<JsonSink>(out, sampleRate);
        case FrameFormat::Csv: return std::make_unique<CsvSink>(out, sampleRate, columns);
        default: return std::make_unique<TextSink>(out, sampleRate);
    }
}

}  // namespace commands
