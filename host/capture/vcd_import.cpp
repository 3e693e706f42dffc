#include "capture/vcd_import.h"

#include <array>

#include "capture/sample_clock.h"
#include "capture/vcd_reader.h"

namespace capture {
namespace {

constexpr uint64_t MaxSample = UINT64_MAX / 100;   // positions count hundredths

std::string OneBitSignalList(const std::vector<VcdSignal>& signals) {
    std::string list;
    for (const VcdSignal& signal : signals)
        if (signal.width == 1) list += (list.empty() ? "" : ", ") + signal.path;
    return list.empty() ? "(none)" : list;
}

// Finds a signal by full path, or by short name where that is unique.
bool FindSignal(const std::vector<VcdSignal>& signals, const std::string& name, uint32_t& found,
                std::string& error) {
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (signals[i].path == name) {
            found = i;
            return true;
        }
    std::vector<uint32_t> matches;
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (signals[i].name == name) matches.push_back(i);
    if (matches.size() == 1) {
        found = matches[0];
        return true;
    }
    if (matches.empty()) {
        error = "no signal '" + name + "'; one-bit signals: " + OneBitSignalList(signals);
    } else {
        error = "signal name '" + name + "' is ambiguous; use one of:";
        for (uint32_t i : matches) error += " " + signals[i].path;
    }
    return false;
}

}  // namespace

VcdImport ImportVcd(std::istream& input, const std::string& fileName, uint32_t sampleRate,
                    const std::vector<SignalMapping>& mappings) {
    VcdImport result;
    VcdReader reader(input, fileName);
    if (!reader.ReadHeader()) {
        result.error = reader.Error();
        return result;
    }
    const std::vector<VcdSignal>& signals = reader.Signals();
    VcdTimescale unit = reader.Timescale();   // 1 s when the file gives none

    // Which signal feeds which channel.
    std::vector<int> channelOf(signals.size(), -1);
    std::array<bool, contract::ChannelCount> channelTaken{};
    if (mappings.empty()) {
        uint32_t next = 0;
        for (uint32_t i = 0; i < signals.size() && next < contract::ChannelCount; ++i)
            if (signals[i].width == 1) channelOf[i] = static_cast<int>(next++);
    } else {
        for (const SignalMapping& mapping : mappings) {
            uint32_t signal = 0;
            std::string error;
            if (!FindSignal(signals, mapping.signal, signal, error)) {
                result.error = fileName + ": " + error;
                return result;
            }
            if (signals[signal].width != 1) {
                result.error = fileName + ": signal '" + signals[signal].path + "' is " +
                               std::to_string(signals[signal].width) + " bits wide; only one-bit signals map to channels";
                return result;
            }
            if (mapping.channel >= contract::ChannelCount || channelTaken[mapping.channel]) {
                result.error = fileName + ": channel " + std::to_string(mapping.channel) +
                               (mapping.channel >= contract::ChannelCount ? " does not exist (0 to 15)" : " is mapped twice");
                return result;
            }
            channelTaken[mapping.channel] = true;
            channelOf[signal] = static_cast<int>(mapping.channel);
        }
    }

    // The sample rate: given, or one sample per timescale unit.
    if (sampleRate != 0) {
        result.sampleRate = sampleRate;
        result.rateNote = "sample rate " + std::to_string(sampleRate) + " Hz (--rate), timescale " + unit.Text();
    } else {
        uint64_t perSecond = 1;
        for (int e = unit.exponent; e < 0; ++e) perSecond *= 10;
        if (perSecond % unit.multiplier != 0 || perSecond / unit.multiplier > 0xFFFFFFFFull) {
            result.error = fileName + ": timescale " + unit.Text() +
                           " gives no whole sample rate up to 4294967295 Hz; give --rate HZ";
            return result;
        }
        result.sampleRate = static_cast<uint32_t>(perSecond / unit.multiplier);
        result.rateNote = "sample rate " + std::to_string(result.sampleRate) +
                          " Hz: one sample per timescale unit (" + unit.Text() + "); --rate sets another";
    }
    SampleClock clock(unit.multiplier, unit.exponent, result.sampleRate);

    result.capture = std::make_unique<CaptureSet>(result.sampleRate);
    std::vector<bool> wanted(signals.size(), false);
    std::array<RunStoreWriter*, contract::ChannelCount> writers{};
    for (uint32_t i = 0; i < signals.size(); ++i) {
        if (channelOf[i] < 0) continue;
        wanted[i] = true;
        writers[channelOf[i]] = &result.capture->Writer(static_cast<uint32_t>(channelOf[i]));
        result.channelNames.emplace_back(static_cast<uint32_t>(channelOf[i]), signals[i].path);
    }

    bool tooLong = false;
    auto change = [&](uint64_t time, uint32_t signal, char value) {
        uint64_t sample = clock.SampleAt(time);
        if (sample > MaxSample) {
            tooLong = true;
            return;
        }
        RunStoreWriter& writer = *writers[channelOf[signal]];
        writer.ExtendTo(sample * 100);
        if (value == 'x') {
            ++result.unknownValues;
        } else {
            if (value == 'z') ++result.floatingValues;
            writer.LevelTo(value != '0');
        }
    };
    if (!reader.ReadBody(wanted, change)) {
        result.error = reader.Error();
        result.capture.reset();
        return result;
    }
    result.endSample = clock.SampleAt(reader.LastTime());
    if (tooLong || result.endSample > MaxSample) {
        result.error = fileName + ": timescale " + unit.Text() + " at " + std::to_string(result.sampleRate) +
                       " Hz gives more samples than a capture can hold; give a lower --rate";
        result.capture.reset();
        return result;
    }
    for (RunStoreWriter* writer : writers)
        if (writer) writer->ExtendTo(result.endSample * 100);
    result.capture->PadChannelZeroTo(result.endSample * 100);
    return result;
}

}  // namespace capture
