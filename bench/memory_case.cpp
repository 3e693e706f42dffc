// Memory per stored node: each measurement runs in a child process of its own, so the
// heap starts clean, and subtracts the resident size before the results are stored
// (after the capture was drawn) from the peak while and after they are.
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_case.h"
#include "figure_log.h"
#include "jtag_analyzer.h"
#include "jtag_bench_capture.h"
#include "resident_memory.h"
#include "results_digest.h"
#include "test_capture.h"

namespace {

// The notes in MemoryCase spell these counts out as 8M and 2M; change them together.
constexpr uint64_t StoreMarkers = 8000000;
constexpr uint64_t StoreFrames = 2000000;

// A results object with no texts: the store alone.
class StoreOnlyResults : public AnalyzerResults {
public:
    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(StoreOnlyResults)
    void BuildBubbleText(uint64_t, const ChannelId&, NumberBase) override {}
    void ExportToFile(const char*, NumberBase, uint32_t) override {}
    void BuildFrameTableText(uint64_t, NumberBase) override {}
    void BuildPacketTableText(uint64_t, NumberBase) override {}
    void BuildTransactionTableText(uint64_t, NumberBase) override {}
};

// Crosses the pipe as raw bytes, so it must stay free of pointers and owning members. StoreNodes
// fills the first two values with bytes per marker and per frame; JtagDecodeNodes fills all four:
// growth in bytes, markers, frames, shift records.
struct Measured {
    double values[4] = {0, 0, 0, 0};
    bool ok = false;
};

// Runs the measurement in a child and returns what it sent back.
Measured InChild(const std::function<Measured()>& measure) {
    int pipes[2];
    if (pipe(pipes) != 0) return {};
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(pipes[0]);
        const Measured measured = measure();
        // The struct is far below the size a pipe takes in one piece, so a single write and a
        // single read carry it.
        const ssize_t written = write(pipes[1], &measured, sizeof measured);
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(written == static_cast<ssize_t>(sizeof measured) ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child dies before writing;
    // otherwise it would wait forever.
    close(pipes[1]);
    Measured measured;
    const ssize_t got = read(pipes[0], &measured, sizeof measured);
    close(pipes[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A short read, a signal or a non-zero exit all give a Measured with ok false.
    if (got != static_cast<ssize_t>(sizeof measured) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return measured;
}

Measured StoreNodes() {
    Measured measured;
    // The peak must be lowered to the present size first, or an earlier high point could hide the
    // growth.
    if (!ResetPeakResident()) return measured;
    auto* results = new StoreOnlyResults();
    const ChannelId channel(0, 1);
    const uint64_t beforeMarkers = ResidentBytes();
    for (uint64_t i = 0; i < StoreMarkers; ++i) results->PlaceMarker(10 + 4 * i, MarkerClockRise, channel);
    const uint64_t afterMarkers = PeakResidentBytes();
    // The markers are still held here, so this second baseline keeps them out of the frame figure.
    const uint64_t beforeFrames = ResidentBytes();
    ResultFrame frame{};
    for (uint64_t i = 0; i < StoreFrames; ++i) {
        frame.firstSample = static_cast<int64_t>(8 * i);
        frame.lastSample = static_cast<int64_t>(8 * i + 7);
        results->AppendFrame(frame);
    }
    const uint64_t afterFrames = PeakResidentBytes();
    // The divisions below are by the intended counts, so they hold only if the store took every
    // node. Index 1 is the channel the markers were placed on.
    const bool complete = results->HostBlock()->markerLists[1].markerCount == StoreMarkers &&
                          results->HostBlock()->frameCount == StoreFrames;
    // A growth of 192,000,000 bytes over the 8,000,000 markers gives 24.
    measured.values[0] = static_cast<double>(afterMarkers - beforeMarkers) / StoreMarkers;
    measured.values[1] = static_cast<double>(afterFrames - beforeFrames) / StoreFrames;
    measured.ok = complete;
    return measured;
}

Measured JtagDecodeNodes(const BenchOptions& options) {
    Measured measured;
    TestCapture capture(JtagBenchSampleRate);
    DrawJtagTraffic(capture, options.size ? options.size : JtagBenchClocks, options.seed);
    CaptureInfo& info = capture.Info();
    JtagAnalyzer* analyzer = NewBenchJtagAnalyzer();
    // Capture and analyzer exist by now, so their memory is in the baseline, not in the growth.
    if (!ResetPeakResident()) return measured;
    const uint64_t before = ResidentBytes();
    RunToParkHere(*analyzer, info);
    // Read before the digest walks the lists, so that walk cannot add to the peak.
    const uint64_t peak = PeakResidentBytes();
    const ResultsDigest digest = DigestOf(*analyzer->results->HostBlock());
    measured.values[0] = static_cast<double>(peak - before);
    measured.values[1] = static_cast<double>(digest.markers);
    measured.values[2] = static_cast<double>(digest.frames);
    measured.values[3] = static_cast<double>(analyzer->results->ShiftRecordCount());
    measured.ok = true;
    return measured;
}

}  // namespace

int MemoryCase(const BenchOptions& options) {
    Figure marker{"results store per marker", "bytes", {}, "<=", 24, "resident growth over 8M markers"};
    Figure frame{"results store per frame", "bytes", {}, "<=", 72, "resident growth over 2M frames"};
    for (uint32_t run = 0; run < options.runs; ++run) {
        // Each run forks anew, so no run inherits nodes from the one before.
        const Measured measured = InChild(StoreNodes);
        if (!measured.ok) {
            std::fprintf(stderr, "analyzer_bench: the store measurement failed (is /proc/self/clear_refs writable?)\n");
            return 1;
        }
        marker.values.push_back(measured.values[0]);
        frame.values.push_back(measured.values[1]);
    }
    // Logged only after every run succeeded; a decode failure further down leaves these two
    // figures in the log.
    AppendFigure(options.log, marker);
    AppendFigure(options.log, frame);

    // The decode's whole growth (nodes, shift records, cursors) against 24 bytes a marker
    // and 72 a frame; one child, the decode is deterministic.
    const Measured decode = InChild([&options] { return JtagDecodeNodes(options); });
    if (!decode.ok) {
        std::fprintf(stderr, "analyzer_bench: the decode memory measurement failed\n");
        return 1;
    }
    const double markers = decode.values[1];
    const double frames = decode.values[2];
    // For 1,000,000 markers and 100,000 frames the budget is 24,000,000 + 7,200,000 = 31,200,000
    // bytes; a growth of that size gives the ratio 1.0.
    const double budget = 24 * markers + 72 * frames;
    char note[160];
    std::snprintf(note, sizeof note,
                  "%.0f MB over %.0f markers, %.0f frames, %.0f shift records; 1.0 = 24 B a marker + 72 a frame",
                  decode.values[0] / 1e6, markers, frames, decode.values[3]);
    AppendFigure(options.log, Figure{"jtag decode memory / budget", "x", {decode.values[0] / budget}, "<=", 1, note});
    AppendFigure(options.log, Figure{"jtag decode per stored node",
                                     "bytes",
                                     {decode.values[0] / (markers + frames)},
                                     "",
                                     0,
                                     "resident growth over markers and frames"});
    return 0;
}
