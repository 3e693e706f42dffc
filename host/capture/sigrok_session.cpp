#include "capture/sigrok_session.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "capture/sample_changes.h"
#include "capture/sigrok_rate.h"
#include "capture/zip_archive.h"

namespace capture {
namespace {

// The metadata is read whole into a string, so ReadAll is given a ceiling of 1 MiB for it.
constexpr uint64_t MetadataLimit = 1 << 20;

// The carriage return is stripped too, because getline leaves it at the end of each line of a CRLF
// file. A text of blanks alone becomes empty.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r"), last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The ini text as section -> key -> value.
std::map<std::string, std::map<std::string, std::string>> ParseIni(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            // The lookup creates the section even if no key follows, so an empty section is still
            // found.
            sections[section];
            continue;
        }
        // The first equals sign splits the line, so a value may hold others. Keys before any
        // header go under the empty section name, and a repeated key keeps its last value.
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            sections[section][Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    return sections;
}

bool ParseCount(const std::string& text, uint64_t& value) {
    // Eighteen digits stay below 10^18, so stoull cannot run out of range and throw. On false the
    // value is left as it was, which lets callers preset a default.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

// Drops the partly filled capture, so a failed import hands out none. The caller's result is moved
// from and must not be used afterwards.
CaptureImport Failed(CaptureImport& result, const std::string& error) {
    result.error = error;
    result.capture.reset();
    return std::move(result);
}

// The bit counts from 0, one less than the probe number in the file.
struct Probe {
    uint32_t bit;
    uint32_t channel;
};

// The chunks point at members of the zip held in the same plan, so the archive has to stay open
// and unchanged until the last chunk is read.
struct SessionPlan {
    ZipArchive zip;
    uint64_t unitSize = 1;
    std::vector<Probe> chosen;
    std::vector<const ZipMember*> chunks;  // in the order their samples come
    uint64_t totalSamples = 0;
};

}  // namespace

// The four bytes are the signature of a zip's first local file header. A file that cannot be
// opened or is shorter than that gives false, and so does a zip without members, which starts with
// another signature.
bool LooksLikeZip(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char magic[4] = {};
    size_t got = std::fread(magic, 1, 4, file);
    std::fclose(file);
    return got == 4 && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

namespace {

// What the zip directory and the metadata settle before a sample is read: the probes
// listed, the channel of each, the rate, the chunks in order. False with result.error set
// when the session cannot be imported so.
bool PlanSession(const std::string& path, const ImportOptions& options, CaptureImport& result, SessionPlan& plan) {
    result.format = "sigrok session";
    auto refuse = [&result](const std::string& error) {
        result.error = error;
        return false;
    };
    ZipArchive& zip = plan.zip;
    std::string error = zip.Open(path);
    if (!error.empty()) return refuse(error);
    const ZipMember* metadataMember = zip.Find("metadata");
    if (!metadataMember) return refuse(path + ": no metadata member; not a sigrok session file");
    std::string metadataText;
    error = zip.ReadAll(*metadataMember, metadataText, MetadataLimit);
    if (!error.empty()) return refuse(error);
    auto sections = ParseIni(metadataText);
    auto device = sections.find("device 1");
    if (device == sections.end()) return refuse(path + ": metadata: no [device 1] section");
    auto& keys = device->second;
    auto key = [&](const std::string& name) {
        auto found = keys.find(name);
        return found == keys.end() ? std::string() : found->second;
    };

    // Probes and analog channels by their keys: probeN and analogN name the enabled ones
    // (sigrok counts both from 1 in one numbering); a probe N is bit N-1 of a sample.
    uint64_t& unitSize = plan.unitSize;
    if (!key("unitsize").empty() && (!ParseCount(key("unitsize"), unitSize) || unitSize == 0 || unitSize > 8))
        return refuse(path + ": metadata: unitsize '" + key("unitsize") + "' is not 1 to 8");
    std::vector<std::pair<uint32_t, std::string>> probes, beyond;
    std::vector<std::pair<uint64_t, std::string>> analog;
    for (const auto& [name, value] : keys) {
        uint64_t n = 0;
        if (name.rfind("probe", 0) == 0 && ParseCount(name.substr(5), n) && n >= 1 && !value.empty()) {
            (n <= unitSize * 8 ? probes : beyond)
                .emplace_back(static_cast<uint32_t>(std::min<uint64_t>(n - 1, UINT32_MAX)), value);
        } else if (name.rfind("analog", 0) == 0 && ParseCount(name.substr(6), n) && !value.empty()) {
            analog.emplace_back(n, value);
        }
    }
    std::sort(probes.begin(), probes.end());
    std::sort(beyond.begin(), beyond.end());
    std::sort(analog.begin(), analog.end());
    auto nameList = [](const auto& list) {
        std::string names;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i == 8 && list.size() > 10) return names + " and " + std::to_string(list.size() - 8) + " more";
            names += (names.empty() ? "" : ", ") + list[i].second;
        }
        return names;
    };
    std::string captureFile = key("capturefile");
    if (captureFile.empty()) {
        if (!analog.empty())
            return refuse(path + ": this session holds only analog channels (" + nameList(analog) +
                          "); analyzer-host reads logic channels");
        return refuse(path + ": metadata: no logic data (capturefile missing)");
    }
    if (!analog.empty())
        result.notes.push_back(path + ": analog channels " + nameList(analog) + " are not read (logic channels only)");
    if (!beyond.empty())
        result.notes.push_back(path + ": " + (beyond.size() == 1 ? "probe " : "probes ") + nameList(beyond) +
                               " lie beyond the " + std::to_string(unitSize * 8) +
                               " bits of a sample and are left off");
    for (const auto& [bit, name] : probes) result.signals.push_back(name + " (probe " + std::to_string(bit + 1) + ")");

    // The rate: the file's, or --rate. A session may give none (no samplerate key, which
    // sigrok reads as no rate): it is read in samples, its times are sample numbers.
    const bool rateKeyMissing = keys.find("samplerate") == keys.end();
    SigrokRate fileRate = ReadSigrokRate(key("samplerate"));
    bool hasFileRate = fileRate.valid && fileRate.hertz > 0;
    if (options.sampleRate != 0) {
        result.sampleRate = options.sampleRate;
        result.rateNote = "sample rate " + std::to_string(options.sampleRate) + " Hz (--rate" +
                          (hasFileRate ? ", the file says " + key("samplerate") : std::string()) + ")";
    } else if (rateKeyMissing) {
        result.sampleRate = 0;
        result.rateNote = "no sample rate (the file gives none): times are sample numbers; --rate sets one";
        result.notes.push_back(path +
                               ": the metadata gives no samplerate; the capture is read and decoded in samples, "
                               "its times are sample numbers (--rate gives it a rate)");
        if (options.window.HasTime())
            return refuse(path +
                          ": the capture has no sample rate to place a time; give --from and --to in samples, "
                          "or give --rate HZ");
    } else {
        if (!hasFileRate)
            return refuse(path + ": metadata: samplerate '" + key("samplerate") + "' is not a rate; give --rate HZ");
        if (fileRate.hertz > 0xFFFFFFFFull)
            return refuse(path + ": sample rate " + key("samplerate") +
                          " is above the 4294967295 Hz a capture can have; give --rate HZ");
        result.sampleRate = static_cast<uint32_t>(fileRate.hertz);
        result.rateNote =
            "sample rate " + std::to_string(fileRate.hertz) + " Hz (" + key("samplerate") + ", from the file)";
        if (!fileRate.plain)
            result.notes.push_back(path + ": samplerate '" + key("samplerate") + "' read as " +
                                   RateText(fileRate.hertz) + ", as sigrok reads it; --rate sets another");
    }

    if (probes.empty())
        return refuse(path + ": metadata: no logic probe is named (probe1=..., within " + std::to_string(unitSize * 8) +
                      " bits)");

    // Which probe feeds which channel: the --map choices first, then every probe that no
    // --map names takes the next channel left, in order.
    std::vector<Probe>& chosen = plan.chosen;
    std::array<bool, contract::ChannelCount> taken{};
    for (const SignalMapping& mapping : options.mappings) {
        auto found =
            std::find_if(probes.begin(), probes.end(), [&](const auto& p) { return p.second == mapping.signal; });
        if (found == probes.end()) {
            if (std::any_of(beyond.begin(), beyond.end(), [&](const auto& p) { return p.second == mapping.signal; }))
                return refuse(path + ": probe '" + mapping.signal + "' lies beyond the " +
                              std::to_string(unitSize * 8) + " bits of a sample; it holds no data");
            std::string names;
            for (const auto& p : probes) names += (names.empty() ? "" : ", ") + p.second;
            return refuse(path + ": no probe '" + mapping.signal + "'; probes: " + (names.empty() ? "(none)" : names));
        }
        if (mapping.channel >= contract::ChannelCount || taken[mapping.channel])
            return refuse(
                path + ": channel " + std::to_string(mapping.channel) +
                (mapping.channel >= contract::ChannelCount ? " does not exist (0 to 15)" : " is mapped twice"));
        taken[mapping.channel] = true;
        chosen.push_back({found->first, mapping.channel});
        result.channelNames.emplace_back(mapping.channel, found->second);
    }
    const size_t mappedCount = chosen.size();
    std::vector<std::pair<uint32_t, std::string>> placed, rest;
    uint32_t next = 0;
    for (const auto& probe : probes) {
        if (std::any_of(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(mappedCount),
                        [&](const Probe& c) { return c.bit == probe.first; }))
            continue;
        while (next < contract::ChannelCount && taken[next]) ++next;
        if (next == contract::ChannelCount) {
            rest.push_back(probe);
            continue;
        }
        taken[next] = true;
        chosen.push_back({probe.first, next});
        result.channelNames.emplace_back(next, probe.second);
        placed.emplace_back(next, probe.second + " on " + std::to_string(next));
        ++next;
    }
    std::sort(result.channelNames.begin(), result.channelNames.end());
    if (mappedCount > 0 && !placed.empty())
        result.notes.push_back(path +
                               ": the probes no --map names take the channels left, in order: " + nameList(placed));
    if (!rest.empty())
        result.notes.push_back(path + ": the session has " + std::to_string(probes.size()) + " logic probes; " +
                               (mappedCount == 0 ? "channels 0 to 15 take the first 16, " : "") +
                               "not read: " + nameList(rest) + " (choose others with --map)");

    // The sample chunks in order: capturefile-1, -2, ... as sigrok reads them, up to the
    // first number missing; or one member named capturefile. A number written with a
    // leading zero would name a chunk twice.
    std::vector<const ZipMember*>& chunks = plan.chunks;
    std::map<uint64_t, const ZipMember*> numbered;
    const ZipMember* whole = nullptr;
    for (const ZipMember& member : zip.Members()) {
        uint64_t number = 0;
        if (member.name == captureFile) {
            whole = &member;
        } else if (member.name.rfind(captureFile + "-", 0) == 0 &&
                   ParseCount(member.name.substr(captureFile.size() + 1), number)) {
            if (member.name[captureFile.size() + 1] == '0')
                return refuse(path + ": member " + member.name + " is not a chunk name (a number with a leading zero)");
            numbered.emplace(number, &member);
        }
    }
    if (whole && !numbered.empty())
        return refuse(path + ": both " + captureFile + " and " + numbered.begin()->second->name +
                      " hold samples; which is meant is unclear");
    if (whole) chunks.push_back(whole);
    for (uint64_t n = 1; numbered.count(n); ++n) chunks.push_back(numbered[n]);
    if (chunks.empty()) return refuse(path + ": no sample data (no member " + captureFile + "-1)");
    if (!whole && chunks.size() < numbered.size())
        result.notes.push_back(path + ": " + captureFile + "-" + std::to_string(chunks.size() + 1) +
                               " is missing; the " + std::to_string(numbered.size() - chunks.size()) +
                               " chunks after it are not read (as sigrok does)");
    uint64_t& totalSamples = plan.totalSamples;
    for (const ZipMember* chunk : chunks)
        totalSamples = std::min(UINT64_MAX - chunk->size, totalSamples) + chunk->size / unitSize;
    if (totalSamples > MaxCaptureSamples)
        return refuse(path + ": " + std::to_string(totalSamples) + " samples, more than a capture can hold (10^13)");

    if (options.window.First(result.sampleRate) >= options.window.Last(result.sampleRate))
        return refuse(path + ": --from must come before --to");
    return true;
}

}  // namespace

// The outcome of PlanSession is not tested here: a failure shows in result.error, next to whatever
// signals were listed before it. No capture is created.
CaptureImport ReadSessionSignals(const std::string& path, const ImportOptions& options) {
    CaptureImport result;
    SessionPlan plan;
    PlanSession(path, options, result, plan);
    return result;
}

CaptureImport ImportSigrokSession(const std::string& path, const ImportOptions& options) {
    CaptureImport result;
    SessionPlan plan;
    if (!PlanSession(path, options, result, plan)) return Failed(result, result.error);
    ZipArchive& zip = plan.zip;
    const uint64_t unitSize = plan.unitSize, totalSamples = plan.totalSamples;
    std::string error;
    uint64_t first = options.window.First(result.sampleRate), last = options.window.Last(result.sampleRate);
    result.firstSample = first;
    result.capture = std::make_unique<CaptureSet>(result.sampleRate);
    // Entries stay null for channels that no probe feeds; the loop at the end relies on that.
    std::array<RunStoreWriter*, contract::ChannelCount> writers{};
    // One object takes all chunks, so levels, the sample count and a sample split between two
    // chunks carry over from one to the next.
    SampleChanges changes(static_cast<uint32_t>(unitSize), first, last, !options.keepFirstSample);
    for (const Probe& probe : plan.chosen) {
        writers[probe.channel] = &result.capture->Writer(probe.channel);
        changes.Choose(probe.bit, probe.channel, *writers[probe.channel]);
    }

    // Progress is counted in bytes of sample data, not in samples.
    uint64_t total = 0, done = 0;
    for (const ZipMember* chunk : plan.chunks) total += chunk->size;
    // The callback can only answer false to stop, so these flags tell the code after Read why it
    // did.
    bool stopped = false, tooManyWords = false;
    for (const ZipMember* chunk : plan.chunks) {
        error = zip.Read(*chunk, [&](const uint8_t* bytes, size_t count) {
            done += count;
            // False means that the end of the window is reached, which is a normal stop and not an
            // error.
            if (!changes.Take(bytes, count)) {
                stopped = true;
                return false;
            }
            // Tested after each piece, so a capture that changes too often is given up early and
            // not after the whole file.
            if (changes.RunWords() > options.runWordLimit) {
                tooManyWords = true;
                return false;
            }
            if (options.progress) options.progress(done, total);
            return true;
        });
        if (!error.empty()) return Failed(result, error);
        // The message is built from the words and samples so far and the number of samples to
        // read, which is the planned total or --to, whichever is less.
        if (tooManyWords) {
            return Failed(
                result,
                path + ": " + RunWordsNeeded(changes.RunWords(), changes.Samples(), std::min(totalSamples, last)));
        }
        if (stopped) break;
    }
    if (changes.EndsInsideASample())
        result.warnings.push_back(path + ": the sample data ends inside a sample; its last bytes were left out");
    if (changes.FirstSampleTaken()) result.notes.push_back(FirstSampleNote(path));
    result.edges = changes.Edges();
    uint64_t sample = changes.Samples();
    // The earlier check used the sizes listed in the archive; this one uses the samples really
    // taken.
    if (sample > MaxCaptureSamples) return Failed(result, path + ": more samples than a capture can hold");
    // Without --to, last is UINT64_MAX and the sample count decides.
    uint64_t end = std::min(sample, last);
    // The test for first > 0 lets a session without samples through when no --from is given: first
    // and end are then both 0.
    if (first > 0 && first >= end)
        return Failed(result, path + ": --from " + std::to_string(first) + " is past the end of the capture (sample " +
                                  std::to_string(end) + ")");
    result.endSample = end;
    result.bytesRead = zip.FileSize();
    // SampleChanges passes on level changes, so a probe that stays steady to the end needs its
    // store extended to it. The product cannot overflow: end is within MaxCaptureSamples, and
    // 10^13 times 100 is 10^15.
    for (RunStoreWriter* writer : writers)
        if (writer) writer->ExtendTo(end * 100);
    result.capture->PadChannelZeroTo(end * 100);
    return result;
}

}  // namespace capture
