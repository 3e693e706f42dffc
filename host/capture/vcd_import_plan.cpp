#include "capture/vcd_import_plan.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "capture/sigrok_rate.h"
#include "capture/vcd_tap_names.h"

namespace capture {
namespace {

// The rate of a capture whose timescale is finer than a rate can be (100 ps and below).
constexpr uint32_t FineTimescaleRate = 1000000000;

// Time units in one second, times the multiplier (10^-exponent).
uint64_t PerSecond(const VcdTimescale& unit) {
    uint64_t perSecond = 1;
    for (int e = unit.exponent; e < 0; ++e) perSecond *= 10;
    return perSecond;
}

// "Acquisition with 6/8 channels at 4 MHz", as sigrok-cli writes it: the rate, or 0.
uint64_t AcquisitionRate(const std::vector<std::string>& comments) {
    for (const std::string& comment : comments) {
        if (comment.rfind("Acquisition with ", 0) != 0) continue;
        size_t at = comment.find(" channels at ");
        if (at == std::string::npos) continue;
        SigrokRate rate = ReadSigrokRate(comment.substr(at + 13));
        if (rate.valid && rate.hertz > 0 && rate.hertz <= 0xFFFFFFFFull) return rate.hertz;
    }
    return 0;
}

}  // namespace

bool PlanVcd(const VcdReader& reader, const std::string& fileName, const ImportOptions& options, CaptureImport& result,
             std::vector<VcdTap>& taps) {
    result.format = "VCD";
    const std::vector<VcdSignal>& signals = reader.Signals();
    for (const VcdSignal& signal : signals)
        result.signals.push_back(reader.ShortPath(signal, ListedPathLimit) + " (" + signal.type + " " +
                                 std::to_string(signal.width) + ")");
    const VcdTimescale unit = reader.Timescale();  // 1 s when the file gives none
    auto fail = [&](const std::string& error) {
        result.error = error;
        return false;
    };

    // The --map choices first; every one-bit signal that no --map names then takes the
    // next channel left, in file order.
    std::array<bool, contract::ChannelCount> channelTaken{};
    std::vector<bool> mapped(signals.size(), false);
    for (const SignalMapping& mapping : options.mappings) {
        VcdTap tap;
        std::string error;
        if (!FindVcdTap(reader, mapping.signal, tap, error)) return fail(fileName + ": " + error);
        if (mapping.channel >= contract::ChannelCount || channelTaken[mapping.channel])
            return fail(fileName + ": channel " + std::to_string(mapping.channel) +
                        (mapping.channel >= contract::ChannelCount ? " does not exist (0 to 15)" : " is mapped twice"));
        channelTaken[mapping.channel] = true;
        mapped[tap.signal] = true;
        tap.channel = mapping.channel;
        taps.push_back(tap);
        std::string name = reader.PathOf(signals[tap.signal]);
        if (signals[tap.signal].width > 1) name += mapping.signal.substr(mapping.signal.rfind('['));
        result.channelNames.emplace_back(mapping.channel, name);
    }
    std::vector<std::string> placed, left;
    uint64_t oneBitSignals = 0;
    uint32_t next = 0;
    for (uint32_t i = 0; i < signals.size(); ++i) {
        if (signals[i].width != 1 || signals[i].kind != VcdValueKind::Bits) continue;
        ++oneBitSignals;
        if (mapped[i]) continue;
        while (next < contract::ChannelCount && channelTaken[next]) ++next;
        if (next == contract::ChannelCount) {
            // Named in a note: the first few, the rest only counted.
            if (left.size() <= 11) left.push_back(reader.ShortPath(signals[i], ListedPathLimit));
            else left.emplace_back();
            continue;
        }
        channelTaken[next] = true;
        taps.push_back({i, 0, next});
        result.channelNames.emplace_back(next, reader.PathOf(signals[i]));
        if (!options.mappings.empty())
            placed.push_back(reader.ShortPath(signals[i], ListedPathLimit) + " on " + std::to_string(next));
        ++next;
    }
    std::sort(result.channelNames.begin(), result.channelNames.end());
    if (!placed.empty())
        result.notes.push_back(
            fileName +
            ": the one-bit signals no --map names take the channels left, in file order: " + NameList(placed));
    if (!left.empty())
        result.notes.push_back(fileName + ": the file has " + std::to_string(oneBitSignals) +
                               " one-bit signals; no channel is left for " + NameList(left) +
                               " (choose others with --map)");

    // The sample rate: given, the acquisition rate sigrok-cli writes in its comment, or
    // one sample per timescale unit.
    uint64_t acquisitionRate = AcquisitionRate(reader.Comments());
    if (acquisitionRate != 0 && unit.multiplier * acquisitionRate == PerSecond(unit)) acquisitionRate = 0;  // the same
    if (options.sampleRate != 0) {
        result.sampleRate = options.sampleRate;
        result.rateNote =
            "sample rate " + std::to_string(options.sampleRate) + " Hz (--rate), timescale " + unit.Text();
    } else if (acquisitionRate != 0) {
        result.sampleRate = static_cast<uint32_t>(acquisitionRate);
        result.rateNote = "sample rate " + std::to_string(acquisitionRate) + " Hz (" + RateText(acquisitionRate) +
                          ", the acquisition rate in the file's comment), timescale " + unit.Text();
        result.notes.push_back(fileName + ": the file's comment gives the acquisition rate " +
                               RateText(acquisitionRate) + ", used instead of one sample per timescale unit (" +
                               unit.Text() + "); --rate sets another");
    } else if (PerSecond(unit) < unit.multiplier) {
        // 10 s or 100 s: below the 1 Hz a rate is at least, so 1 Hz, each unit that many
        // samples; times stay exact.
        result.sampleRate = 1;
        result.rateNote = "sample rate 1 Hz: " + std::to_string(unit.multiplier) + " samples per timescale unit (" +
                          unit.Text() + "); --rate sets another";
        result.notes.push_back(fileName + ": timescale " + unit.Text() + " is a rate below 1 Hz; read at 1 Hz, " +
                               std::to_string(unit.multiplier) + " samples per unit; --rate sets another");
    } else if (PerSecond(unit) / unit.multiplier > 0xFFFFFFFFull) {
        // 100 ps and finer: above the 4294967295 Hz a capture can have, so 1 GHz, a sample
        // of 1 ns, a whole number of units.
        result.sampleRate = FineTimescaleRate;
        result.rateNote = "sample rate " + std::to_string(FineTimescaleRate) + " Hz (" + RateText(FineTimescaleRate) +
                          "), timescale " + unit.Text() + " (" + RateText(PerSecond(unit) / unit.multiplier) +
                          "); --rate sets another";
        result.notes.push_back(fileName + ": timescale " + unit.Text() + " is " +
                               RateText(PerSecond(unit) / unit.multiplier) +
                               ", above the 4294967295 Hz a capture can have; read at " + RateText(FineTimescaleRate) +
                               ", so changes less than 1 ns apart fall in one sample; --rate sets another");
    } else {
        result.sampleRate = static_cast<uint32_t>(PerSecond(unit) / unit.multiplier);
        result.rateNote = "sample rate " + std::to_string(result.sampleRate) + " Hz: one sample per timescale unit (" +
                          unit.Text() + "); --rate sets another";
    }
    if (options.window.First(result.sampleRate) >= options.window.Last(result.sampleRate))
        return fail(fileName + ": --from must come before --to");
    return true;
}

}  // namespace capture
