// A window with --to decodes up to the first cut after its end: its frame list (text,
// JSON, CSV) is byte for byte the whole decode's list restricted to the window, with
// windows that start and end just before, on and just after the frames' first samples
// (where the cuts lie), over the fixtures and simulated captures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_files.h"
#include "host_test_environment.h"

namespace {

struct Span {
    uint64_t first = 0, last = 0;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The samples of a frame's line in its format; false for a line that is no frame.
bool FrameSpan(const std::string& format, const std::string& line, Span& span) {
    if (format == "text") {
        if (line.rfind("frame ", 0) != 0) return false;
        const size_t at = line.find(": samples ") + 10;
        span.first = std::stoull(line.substr(at));
        span.last = std::stoull(line.substr(line.find('-', at) + 1));
        return true;
    }
    if (format == "json") {
        if (line.rfind("{\"type\":\"frame\"", 0) != 0) return false;
        span.first = std::stoull(line.substr(line.find("\"first_sample\":") + 15));
        span.last = std::stoull(line.substr(line.find("\"last_sample\":") + 14));
        return true;
    }
    if (line.empty() || line[0] < '0' || line[0] > '9') return false;
    const size_t first = line.find(',') + 1;
    span.first = std::stoull(line.substr(first));
    span.last = std::stoull(line.substr(line.find(',', first) + 1));
    return true;
}

struct Listing {
    host_test::HostRun run;
    std::string frames;
};

Listing Decode(const std::vector<std::string>& decode, const std::string& format,
               const std::vector<std::string>& window) {
    const std::string output = host_test::ScratchPath("window frames." + format);
    std::vector<std::string> arguments = decode;
    arguments.insert(arguments.end(), {"--layer", "none", "--format", format, "--output", output});
    arguments.insert(arguments.end(), window.begin(), window.end());
    Listing listing{host_test::RunHost(arguments), {}};
    listing.frames = host_test::ReadTextFile(output);
    return listing;
}

// Windows around frames a quarter, half and three quarters into the capture; checks each
// against the whole decode's list. Counts in endedEarly those that ended the decode early.
void ExpectWindowsListAsTheWholeDecode(const std::vector<std::string>& decode, const std::string& what,
                                       size_t& endedEarly) {
    endedEarly = 0;
    for (const std::string format : {"text", "json", "csv"}) {
        const Listing whole = Decode(decode, format, {});
        ASSERT_EQ(whole.run.exitCode, 0) << what << ": " << whole.run.err;
        std::vector<Span> frames;
        for (const std::string& line : Lines(whole.frames))
            if (Span span; FrameSpan(format, line, span)) frames.push_back(span);
        EXPECT_GE(frames.size(), 3u) << what;
        if (frames.size() < 3) return;
        for (const size_t at : {frames.size() / 4, frames.size() / 2}) {
            const uint64_t from = frames[at].first, to = frames[at + frames.size() / 4].first;
            for (const int64_t fromShift : {-1, 0, 1})
                for (const int64_t toShift : {-1, 0, 1}) {
                    const uint64_t first = from + fromShift, last = to + toShift;
                    if (last < first) continue;
                    std::string expected;
                    for (const std::string& line : Lines(whole.frames)) {
                        Span span;
                        if (!FrameSpan(format, line, span) || (span.last >= first && span.first <= last))
                            expected += line + "\n";
                    }
                    const Listing windowed =
                        Decode(decode, format, {"--from", std::to_string(first), "--to", std::to_string(last)});
                    const std::string where = what + " --format " + format + " --from " + std::to_string(first) +
                                              " --to " + std::to_string(last);
                    ASSERT_EQ(windowed.run.exitCode, 0) << where << ": " << windowed.run.err;
                    EXPECT_EQ(windowed.frames, expected) << where;
                    endedEarly +=
                        (windowed.run.out + windowed.run.err).find(" decoded up to sample ") != std::string::npos;
                }
        }
    }
}

TEST(WindowDecode, FixturesListTheWindowAsTheWholeDecode) {
    const std::pair<const char*, bool> fixtures[] = {
        {"keil_mcb2140_idle.sr", true},
        {"olimex_stm32-h103_irscan_drscan.sr", true},
        {"unio.sr", false},
        {"unio_sigrok.vcd", false},
    };
    for (const auto& [file, jtag] : fixtures) {
        const std::string plugin = jtag ? host_test::JtagPlugin() : host_test::UnioPlugin();
        size_t early = 0;
        ExpectWindowsListAsTheWholeDecode({"decode", plugin, host_test::FixturePath(file)}, file, early);
        // The long JTAG capture has cuts after every window: those decodes end there.
        if (std::string(file) == "keil_mcb2140_idle.sr") {
            EXPECT_GT(early, 0u) << file;
        }
    }
}

TEST(WindowDecode, SimulationsListTheWindowAsTheWholeDecode) {
    const std::pair<std::string, const char*> simulations[] = {{host_test::JtagPlugin(), "300000"},
                                                               {host_test::UnioPlugin(), "200ms"}};
    for (const auto& [plugin, until] : simulations) {
        const std::string path = host_test::ScratchPath("window simulation.vcd");
        host_test::HostRun simulated = host_test::RunHost({"simulate", plugin, "--until", until, "--vcd", path});
        ASSERT_EQ(simulated.exitCode, 0) << simulated.err;
        size_t early = 0;
        ExpectWindowsListAsTheWholeDecode({"decode", plugin, path}, plugin, early);
        EXPECT_GT(early, 0u) << plugin << ": no window ended the decode early";
    }
}

}  // namespace
