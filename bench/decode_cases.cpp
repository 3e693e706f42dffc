// Decode benchmarks: each run decodes the whole capture in-process to its parking point
// (RunToParkHere), next to one plain pass over the same run words, then the export of
// the last run's frames is timed.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_case.h"
#include "bench_timing.h"
#include "figure_log.h"
#include "jtag_analyzer.h"
#include "jtag_bench_capture.h"
#include "results_digest.h"
#include "run_word_floor.h"
#include "tap_state.h"
#include "test_capture.h"
#include "unio_analyzer.h"
#include "unio_bench_capture.h"
#include "vcd_capture_writer.h"

namespace {

// One channel each for tms, tck, tdi, tdo and trst, so that the floor pass reads all the lines the
// analyzer is set up with.
constexpr uint32_t JtagChannels = 5;

// The host block keeps a pointer to info, so the capture must outlive the analyzer. UnioDecodeCase
// declares its capture before the owning pointers, which are therefore destroyed first.
UnioAnalyzer* NewUnioAnalyzer(CaptureInfo& info) {
    auto* analyzer = new UnioAnalyzer();
    analyzer->Settings()->channel = ChannelId(0, 0);
    analyzer->HostBlock()->captureInfo = &info;
    analyzer->PrepareResults();
    return analyzer;
}

// Lets Owned release an analyzer through its DeletingDestructor instead of a plain delete.
// unique_ptr skips the deleter when it is empty, as it is before the first run.
struct Destroy {
    void operator()(Analyzer* analyzer) const { analyzer->DeletingDestructor(1); }
};
template <typename T>
using Owned = std::unique_ptr<T, Destroy>;

// FNV-1a over the eight bytes of value, lowest byte first, so the byte order of the machine does
// not change the hash.
uint64_t Fnv(uint64_t hash, uint64_t value) {
    for (int i = 0; i < 8; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    return hash;
}

// The frame digest, with the TDI and TDO bits of every shift frame folded in.
ResultsDigest JtagDigest(const JtagAnalyzer& analyzer) {
    ResultsDigest digest = DigestOf(*analyzer.results->HostBlock());
    // Starting from the frame hash makes one number cover both the frames and their bits.
    uint64_t hash = digest.hash;
    for (const FrameNode* node = analyzer.results->HostBlock()->frameHead; node; node = node->next) {
        if (node->frame.kind != ShiftDr && node->frame.kind != ShiftIr) continue;
        // The record is looked up by the frame's first sample; a shift frame without one adds
        // nothing to the hash.
        const auto record = analyzer.results->FindShiftRecord(static_cast<uint64_t>(node->frame.firstSample));
        if (!record) continue;
        for (const BitList* bits : {&record->tdiBits, &record->tdoBits}) {
            // The length goes in first, because lists of different length, such as 3 and 5 zero
            // bits, could otherwise pack to the same word.
            hash = Fnv(hash, bits->Size());
            for (size_t i = 0; i < bits->Size(); i += 64) {
                // The last piece takes what is left: 130 bits are folded in as 64, 64 and 2.
                const uint32_t count = static_cast<uint32_t>(bits->Size() - i < 64 ? bits->Size() - i : 64);
                hash = Fnv(hash, bits->Pack(i, count));
            }
        }
    }
    digest.hash = hash;
    return digest;
}

// FNV-1a over the bytes of the file, read in blocks of 64 KiB. A file that cannot be opened gives
// the starting hash and 0 bytes.
std::string FileDigest(const std::string& path, uint64_t& bytes) {
    std::ifstream file(path, std::ios::binary);
    uint64_t hash = 0xCBF29CE484222325ull;
    bytes = 0;
    char buffer[1 << 16];
    // A short last block makes read fail although it delivered data, so gcount decides whether the
    // loop goes on. A file of 100000 bytes is taken as 65536 and then 34464.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        const std::streamsize got = file.gcount();
        for (std::streamsize i = 0; i < got; ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001B3ull;
        bytes += static_cast<uint64_t>(got);
    }
    // Borrowed only for its Text, so that file hashes are printed in the same form as decode
    // hashes.
    ResultsDigest digest;
    digest.hash = hash;
    return digest.Text();
}

// Times ExportToFile of the results `runs` times; figure in frames per second.
void TimeExport(const BenchOptions& options, AnalyzerResults& results, const std::string& name,
                const std::string& digestName, const std::string& path) {
    Figure figure{name, "k frames/s", {}, "", 0, "ExportToFile, hex"};
    const uint64_t frames = results.FrameCount();
    // The runs share one path, and the digest is taken after the loop, outside the timing.
    for (uint32_t run = 0; run < options.runs; ++run) {
        Stopwatch watch;
        results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
        // 200000 frames in 0.5 seconds give 400 k frames/s.
        figure.values.push_back(static_cast<double>(frames) / watch.Seconds() / 1e3);
    }
    uint64_t bytes = 0;
    const std::string digest = FileDigest(path, bytes);
    figure.note += ", " + std::to_string(frames) + " frames, " + std::to_string(bytes / 1000) + " kB";
    AppendFigure(options.log, figure);
    // The marker column of the digest line carries the file's byte count here.
    AppendDigestLine(options, digestName, digest, frames, bytes);
}

}  // namespace

// The caller owns the result and must release it the way Destroy does; the decode case wraps it in
// Owned at once.
JtagAnalyzer* NewBenchJtagAnalyzer() {
    auto* analyzer = new JtagAnalyzer();
    analyzer->settings.tmsChannel = ChannelId(0, JtagTmsChannel);
    analyzer->settings.tckChannel = ChannelId(0, JtagTckChannel);
    analyzer->settings.tdiChannel = ChannelId(0, JtagTdiChannel);
    analyzer->settings.tdoChannel = ChannelId(0, JtagTdoChannel);
    analyzer->settings.trstChannel = ChannelId(0, JtagTrstChannel);
    return analyzer;
}

bool AppendDigestLine(const BenchOptions& options, const std::string& name, const std::string& hash, uint64_t frames,
                      uint64_t markers) {
    // Without a digest file there is nothing to do, which counts as success.
    if (options.digests.empty()) return true;
    std::FILE* file = std::fopen(options.digests.c_str(), "a");
    if (!file) return false;
    std::fprintf(file, "%s %s %" PRIu64 " %" PRIu64 "\n", name.c_str(), hash.c_str(), frames, markers);
    // Buffered text may reach the disk only at fclose, so its result is what tells whether the
    // line was stored.
    return std::fclose(file) == 0;
}

int JtagDecodeCase(const BenchOptions& options) {
    const uint64_t clocks = options.size ? options.size : JtagBenchClocks;
    TestCapture capture(JtagBenchSampleRate);
    const JtagBenchStats stats = DrawJtagTraffic(capture, clocks, options.seed);
    CaptureInfo& info = capture.Info();
    std::printf("jtag capture: %" PRIu64 " clocks (%" PRIu64 " shifting), %" PRIu64 " scans, %" PRIu64
                " pauses, %" PRIu64 " TRST pulses, %" PRIu64 " samples\n",
                stats.clocks, stats.shiftClocks, stats.scans, stats.pauses, stats.trstPulses, stats.endSample);

    // Each figure collects one value per run. The comparison and number behind the empty list are
    // its target, here at least 20 M clocks/s.
    Figure rate{"jtag decode", "M clocks/s", {}, ">=", 20, ""};
    Figure floorRatio{"jtag decode / floor", "x", {}, "<=", 10, "time of the decode over one pass over its run words"};
    Figure floorRate{"jtag floor", "M words/s", {}, "", 0, ""};
    Figure storeRate{"jtag store floor", "M clocks/s", {}, "", 0, ""};
    Owned<JtagAnalyzer> last;
    ResultsDigest first;
    bool stable = true;
    uint64_t words = 0;
    for (uint32_t run = 0; run < options.runs; ++run) {
        // The floor is measured again in every run, so that each ratio compares two times taken
        // close together.
        Stopwatch floorWatch;
        const FloorPass pass = ReadEveryWord(info, JtagChannels);
        const double floorSeconds = floorWatch.Seconds();
        words = pass.words;
        if (pass.lengthSum == 0) std::printf("(empty capture)\n");

        // Built before the stopwatch starts, so that creating the analyzer is not counted as
        // decoding.
        Owned<JtagAnalyzer> analyzer(NewBenchJtagAnalyzer());
        Stopwatch decodeWatch;
        RunToParkHere(*analyzer, info);
        const double decodeSeconds = decodeWatch.Seconds();

        const ResultsDigest digest = JtagDigest(*analyzer);
        if (run == 0) first = digest;
        // One run whose hash differs from the first makes this false for good; the case then logs
        // "unstable" and returns 1.
        stable = stable && digest.hash == first.hash;
        rate.values.push_back(static_cast<double>(stats.clocks) / decodeSeconds / 1e6);
        // A decode of 0.4 seconds over a floor pass of 0.05 gives 8, within the target of 10.
        floorRatio.values.push_back(decodeSeconds / floorSeconds);
        floorRate.values.push_back(static_cast<double>(pass.words) / floorSeconds / 1e6);
        // Frees the analyzer of the run before, outside the timed parts. At most two analyzers are
        // alive at a time.
        last = std::move(analyzer);
        // StoreMarkerNodes gets the marker count of this decode, and the time it returns is turned
        // into clocks per second like the decode time.
        storeRate.values.push_back(static_cast<double>(stats.clocks) / StoreMarkerNodes(digest.markers) / 1e6);
    }
    storeRate.note = "clocks over the time of only writing and linking the decode's " + std::to_string(first.markers) +
                     " markers into heap slabs";
    // Whole division: a capture under a million clocks is noted as 0M.
    rate.note = std::to_string(stats.clocks / 1000000) + "M clocks, 5 channels, " + std::to_string(first.frames) +
                " frames, " + std::to_string(first.markers) + " markers";
    floorRate.note = std::to_string(words) + " run words";
    AppendFigure(options.log, rate);
    AppendFigure(options.log, floorRatio);
    AppendFigure(options.log, floorRate);
    AppendFigure(options.log, storeRate);
    AppendDigestLine(options, "jtag_decode", stable ? first.Text() : "unstable", first.frames, first.markers);
    // The pointer is set only if the loop ran, which main ensures by raising 0 runs to 1.
    TimeExport(options, *last->results, "jtag export", "jtag_export", options.dataDir + "/jtag_export.txt");
    return stable ? 0 : 1;
}

// Takes the same course as JtagDecodeCase on a single channel, but counts speed in edges and uses
// the plain frame digest without folded bits.
int UnioDecodeCase(const BenchOptions& options) {
    const uint64_t bytes = options.size ? options.size : UnioBenchBytes;
    TestCapture capture(UnioBenchSampleRate);
    const UnioBenchStats stats = DrawUnioTraffic(capture, bytes, options.seed);
    CaptureInfo& info = capture.Info();

    Figure edgeRate{"unio decode", "M edges/s", {}, ">=", 50, ""};
    Figure byteRate{"unio decode bytes", "M bytes/s", {}, "", 0, "address, command and data bytes"};
    Figure floorRatio{"unio decode / floor", "x", {}, "<=", 10, "time of the decode over one pass over its run words"};
    Figure storeRate{"unio store floor", "M edges/s", {}, "", 0, ""};
    Owned<UnioAnalyzer> last;
    ResultsDigest first;
    bool stable = true;
    uint64_t edges = 0;
    for (uint32_t run = 0; run < options.runs; ++run) {
        Stopwatch floorWatch;
        const FloorPass pass = ReadEveryWord(info, 1);
        const double floorSeconds = floorWatch.Seconds();
        // The edge count comes from the floor pass, not from the decoder, so a decoder that misses
        // edges cannot alter its own rate.
        edges = pass.levelChanges;

        Owned<UnioAnalyzer> analyzer(NewUnioAnalyzer(info));
        Stopwatch decodeWatch;
        RunToParkHere(*analyzer, info);
        const double decodeSeconds = decodeWatch.Seconds();

        const ResultsDigest digest = DigestOf(*analyzer->Results()->HostBlock());
        if (run == 0) first = digest;
        stable = stable && digest.hash == first.hash;
        // Both rates share one decode time: one counts the level changes on the line, the other
        // the bytes that were drawn.
        edgeRate.values.push_back(static_cast<double>(edges) / decodeSeconds / 1e6);
        byteRate.values.push_back(static_cast<double>(stats.bytes) / decodeSeconds / 1e6);
        floorRatio.values.push_back(decodeSeconds / floorSeconds);
        last = std::move(analyzer);
        storeRate.values.push_back(static_cast<double>(edges) / StoreMarkerNodes(digest.markers) / 1e6);
    }
    storeRate.note = "edges over the time of only writing and linking the decode's " + std::to_string(first.markers) +
                     " markers into heap slabs";
    std::printf("unio capture: %" PRIu64 " bytes in %" PRIu64 " transactions (%" PRIu64 " failed), %" PRIu64
                " glitches, %" PRIu64 " edges, %" PRIu64 " samples\n",
                stats.bytes, stats.transactions, stats.failedTransactions, stats.glitches, edges, stats.endSample);
    // The 100 kbps and 10 MHz are fixed text and must be edited by hand if the bench capture
    // changes its rates.
    edgeRate.note = std::to_string(edges / 1000000) + "M edges at 100 kbps, 10 MHz, " + std::to_string(stats.glitches) +
                    " glitches, " + std::to_string(first.frames) + " frames, " + std::to_string(first.markers) +
                    " markers";
    AppendFigure(options.log, edgeRate);
    AppendFigure(options.log, byteRate);
    AppendFigure(options.log, floorRatio);
    AppendFigure(options.log, storeRate);
    AppendDigestLine(options, "unio_decode", stable ? first.Text() : "unstable", first.frames, first.markers);
    TimeExport(options, *last->Results(), "unio export", "unio_export", options.dataDir + "/unio_export.csv");
    return stable ? 0 : 1;
}

// Draws with the same size, default and seed as JtagDecodeCase, so equal options give the file the
// same traffic that case decodes.
int WriteJtagVcd(const BenchOptions& options, const std::string& path) {
    TestCapture capture(JtagBenchSampleRate);
    const JtagBenchStats stats = DrawJtagTraffic(capture, options.size ? options.size : JtagBenchClocks, options.seed);
    if (!WriteCaptureVcd(capture.Info(), {"tms", "tck", "tdi", "tdo", "trst"}, path)) {
        std::fprintf(stderr, "analyzer_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%s: %" PRIu64 " clocks, %" PRIu64 " samples\n", path.c_str(), stats.clocks, stats.endSample);
    return 0;
}
