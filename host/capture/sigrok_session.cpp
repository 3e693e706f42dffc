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

constexpr uint64_t MetadataLimit = 1 << 20;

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
            sections[section];
            continue;
        }
        size_t equals = line.find('=');
        if (equals != std::string::npos) sections[section][Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
    }
    return sections;
}

bool ParseCount(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

CaptureImport Failed(CaptureImport& result, const std::string& error) {
    result.error = error;
    result.capture.reset();
    return std::move(result);
}

struct Probe {
    uint32_t bit;
    uint32_t channel;
};

}  // namespace

bool LooksLikeZip(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char magic[4] = {};
    size_t got = std::fread(magic, 1, 4, file);
    std::fclose(file);
    return got == 4 && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

CaptureImport ImportSigrokSession(const std::string& path, const ImportOptions& options) {
    CaptureImport result;
    result.format = "sigrok session";
    ZipArchive zip;
    std::string error = zip.Open(path);
    if (!error.empty()) return Failed(result, error);
    const ZipMember* metadataMember = zip.Find("metadata");
    if (!metadataMember) return Failed(result, path + ": no metadata member; not a sigrok session file");
    std::string metadataText;
    error = zip.ReadAll(*metadataMember, metadataText, MetadataLimit);
    if (!error.empty()) return Failed(result, error);
    auto sections = ParseIni(metadataText);
    auto device = sections.find("device 1");
    if (device == sections.end()) return Failed(result, path + ": metadata: no [device 1] section");
    auto& keys = device->second;
    auto key = [&](const std::string& name) {
        auto found = keys.find(name);
        return found == keys.end() ? std::string() : found->second;
    };

    // Probes and analog channels by their keys: probeN and analogN name the enabled ones
    // (sigrok counts both from 1 in one numbering); a probe N is bit N-1 of a sample.
    uint64_t unitSize = 1;
    if (!key("unitsize").empty() && (!ParseCount(key("unitsize"), unitSize) || unitSize == 0 || unitSize > 8))
        return Failed(result, path + ": metadata: unitsize '" + key("unitsize") + "' is not 1 to 8");
    std::vector<std::pair<uint32_t, std::string>> probes, beyond;
    std::vector<std::pair<uint64_t, std::string>> analog;
    for (const auto& [name, value] : keys) {
        uint64_t n = 0;
        if (name.rfind("probe", 0) == 0 && ParseCount(name.substr(5), n) && n >= 1 && !value.empty()) {
            (n <= unitSize * 8 ? probes : beyond).emplace_back(static_cast<uint32_t>(std::min<uint64_t>(n - 1, UINT32_MAX)), value);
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
            return Failed(result, path + ": this session holds only analog channels (" + nameList(analog) +
                                      "); analyzer-host reads logic channels");
        return Failed(result, path + ": metadata: no logic data (capturefile missing)");
    }
    if (!analog.empty())
        result.notes.push_back(path + ": analog channels " + nameList(analog) + " are not read (logic channels only)");
    if (!beyond.empty())
        result.notes.push_back(path + ": " + (beyond.size() == 1 ? "probe " : "probes ") + nameList(beyond) +
                               " lie beyond the " + std::to_string(unitSize * 8) + " bits of a sample and are left off");
    for (const auto& [bit, name] : probes) result.signals.push_back(name + " (probe " + std::to_string(bit + 1) + ")");

    // The rate: the file's, or --rate.
    SigrokRate fileRate = ReadSigrokRate(key("samplerate"));
    bool hasFileRate = fileRate.valid && fileRate.hertz > 0;
    if (options.sampleRate != 0) {
        result.sampleRate = options.sampleRate;
        result.rateNote = "sample rate " + std::to_string(options.sampleRate) + " Hz (--rate" +
                          (hasFileRate ? ", the file says " + key("samplerate") : std::string()) + ")";
    } else {
        if (!hasFileRate)
            return Failed(result, path + ": metadata: samplerate '" + key("samplerate") + "' is not a rate; give --rate HZ");
        if (fileRate.hertz > 0xFFFFFFFFull)
            return Failed(result, path + ": sample rate " + key("samplerate") +
                                      " is above the 4294967295 Hz a capture can have; give --rate HZ");
        result.sampleRate = static_cast<uint32_t>(fileRate.hertz);
        result.rateNote = "sample rate " + std::to_string(fileRate.hertz) + " Hz (" + key("samplerate") + ", from the file)";
        if (!fileRate.plain)
            result.notes.push_back(path + ": samplerate '" + key("samplerate") + "' read as " + RateText(fileRate.hertz) +
                                   ", as sigrok reads it; --rate sets another");
    }

    if (probes.empty())
        return Failed(result, path + ": metadata: no logic probe is named (probe1=..., within " +
                                  std::to_string(unitSize * 8) + " bits)");

    // Which probe feeds which channel.
    std::vector<Probe> chosen;
    std::array<bool, contract::ChannelCount> taken{};
    if (options.mappings.empty()) {
        for (const auto& [bit, name] : probes) {
            if (chosen.size() == contract::ChannelCount) break;
            uint32_t channel = static_cast<uint32_t>(chosen.size());
            chosen.push_back({bit, channel});
            result.channelNames.emplace_back(channel, name);
        }
        if (probes.size() > contract::ChannelCount) {
            std::vector<std::pair<uint32_t, std::string>> rest(probes.begin() + contract::ChannelCount, probes.end());
            result.notes.push_back(path + ": the session has " + std::to_string(probes.size()) +
                                   " logic probes; channels 0 to 15 take the first 16, not read: " + nameList(rest) +
                                   " (choose others with --map)");
        }
    } else {
        for (const SignalMapping& mapping : options.mappings) {
            auto found = std::find_if(probes.begin(), probes.end(), [&](const auto& p) { return p.second == mapping.signal; });
            if (found == probes.end()) {
                if (std::any_of(beyond.begin(), beyond.end(), [&](const auto& p) { return p.second == mapping.signal; }))
                    return Failed(result, path + ": probe '" + mapping.signal + "' lies beyond the " +
                                              std::to_string(unitSize * 8) + " bits of a sample; it holds no data");
                std::string names;
                for (const auto& p : probes) names += (names.empty() ? "" : ", ") + p.second;
                return Failed(result, path + ": no probe '" + mapping.signal + "'; probes: " + (names.empty() ? "(none)" : names));
            }
            if (mapping.channel >= contract::ChannelCount || taken[mapping.channel])
                return Failed(result, path + ": channel " + std::to_string(mapping.channel) +
                                          (mapping.channel >= contract::ChannelCount ? " does not exist (0 to 15)" : " is mapped twice"));
            taken[mapping.channel] = true;
            chosen.push_back({found->first, mapping.channel});
            result.channelNames.emplace_back(mapping.channel, found->second);
        }
        if (probes.size() > contract::ChannelCount) {
            std::vector<std::pair<uint32_t, std::string>> rest;
            for (const auto& probe : probes)
                if (std::none_of(chosen.begin(), chosen.end(), [&](const Probe& c) { return c.bit == probe.first; }))
                    rest.push_back(probe);
            result.notes.push_back(path + ": the session has " + std::to_string(probes.size()) +
                                   " logic probes; not read: " + nameList(rest));
        }
    }

    // The sample chunks in order: capturefile-1, -2, ... (or one member named capturefile).
    std::vector<std::pair<uint64_t, const ZipMember*>> chunks;
    for (const ZipMember& member : zip.Members()) {
        uint64_t number = 0;
        if (member.name == captureFile) chunks.emplace_back(0, &member);
        else if (member.name.rfind(captureFile + "-", 0) == 0 &&
                 ParseCount(member.name.substr(captureFile.size() + 1), number))
            chunks.emplace_back(number, &member);
    }
    if (chunks.empty()) return Failed(result, path + ": no sample data (no member " + captureFile + "-1)");
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    uint64_t first = options.window.First(result.sampleRate), last = options.window.Last(result.sampleRate);
    if (first >= last) return Failed(result, path + ": --from must come before --to");
    result.firstSample = first;
    result.capture = std::make_unique<CaptureSet>(result.sampleRate);
    std::array<RunStoreWriter*, contract::ChannelCount> writers{};
    SampleChanges changes(static_cast<uint32_t>(unitSize), first, last, !options.keepFirstSample);
    for (const Probe& probe : chosen) {
        writers[probe.channel] = &result.capture->Writer(probe.channel);
        changes.Choose(probe.bit, probe.channel, *writers[probe.channel]);
    }

    uint64_t total = 0, done = 0;
    for (const auto& chunk : chunks) total += chunk.second->size;
    bool stopped = false;
    for (const auto& chunk : chunks) {
        error = zip.Read(*chunk.second, [&](const uint8_t* bytes, size_t count) {
            done += count;
            if (!changes.Take(bytes, count)) {
                stopped = true;
                return false;
            }
            if (options.progress) options.progress(done, total);
            return true;
        });
        if (!error.empty()) return Failed(result, error);
        if (stopped) break;
    }
    if (changes.EndsInsideASample())
        result.warnings.push_back(path + ": the sample data ends inside a sample; its last bytes were left out");
    if (changes.FirstSampleTaken()) result.notes.push_back(FirstSampleNote(path));
    result.edges = changes.Edges();
    uint64_t sample = changes.Samples();
    if (sample > MaxCaptureSamples) return Failed(result, path + ": more samples than a capture can hold");
    uint64_t end = std::min(sample, last);
    if (first > 0 && first >= end)
        return Failed(result, path + ": --from " + std::to_string(first) + " is past the end of the capture (sample " +
                                  std::to_string(end) + ")");
    result.endSample = end;
    result.bytesRead = zip.FileSize();
    for (RunStoreWriter* writer : writers)
        if (writer) writer->ExtendTo(end * 100);
    result.capture->PadChannelZeroTo(end * 100);
    return result;
}

}  // namespace capture
