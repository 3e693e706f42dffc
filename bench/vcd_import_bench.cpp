// vcd_import_bench FILE --log LOG [--runs N] [--name TEXT] [--peer COMMAND]: the test
// host's VCD reader alone, in-process (the file is read from disk each run, as the host
// does), against the peer reading the same file as a whole process when one is given.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_timing.h"
#include "capture/vcd_import.h"
#include "figure_log.h"

// A negative result is taken below as a failed command.
double WallSeconds(const std::string& command);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vcd_import_bench FILE --log LOG [--runs N] [--name TEXT] [--peer COMMAND]\n");
        return 2;
    }
    const std::string path = argv[1];
    std::string log, peer, name = "vcd import";
    unsigned runs = 5;
    // Flags come in pairs with their values: a last flag without a value is left out, and an
    // unknown one is skipped together with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--log") log = argv[i + 1];
        else if (flag == "--runs") runs = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (flag == "--peer") peer = argv[i + 1];
        else if (flag == "--name") name = argv[i + 1];
    }
    // Opened at the end, so tellg gives the size. A failed open gives -1 and so a negative size,
    // which the check below refuses.
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const double megabytes = static_cast<double>(probe.tellg()) / 1e6;
    if (!probe || log.empty() || megabytes <= 0) {
        std::fprintf(stderr, "vcd_import_bench: cannot read %s\n", path.c_str());
        return 1;
    }

    Figure ours{name, "MB/s", {}, ">=", 600, ""};
    Figure theirs{name + ", sigrok-cli", "MB/s", {}, "", 0, "whole process, -O null, no decoder"};
    Figure ratio{name + ", ours / sigrok-cli", "x", {}, ">=", 10, "sigrok-cli's wall time over our reader's"};
    // Holds the end sample of the latest import, which the note reports as the number of samples.
    uint64_t edges = 0;
    for (unsigned run = 0; run < runs; ++run) {
        std::ifstream file(path, std::ios::binary);
        // Started after the open, so the time covers ImportVcd with its reading but not the
        // opening of the file.
        Stopwatch watch;
        const capture::VcdImport imported = capture::ImportVcd(file, path, 0, {});
        const double seconds = watch.Seconds();
        if (!imported.error.empty() || !imported.capture) {
            std::fprintf(stderr, "vcd_import_bench: %s\n", imported.error.c_str());
            return 1;
        }
        edges = imported.endSample;
        ours.values.push_back(megabytes / seconds);
        if (!peer.empty()) {
            // The peer runs right after our import, so each ratio pairs two times from the same
            // run: 0.5 s against 0.05 s gives 10.
            const double peerSeconds = WallSeconds(peer);
            if (peerSeconds < 0) {
                std::fprintf(stderr, "vcd_import_bench: failed: %s\n", peer.c_str());
                return 1;
            }
            theirs.values.push_back(megabytes / peerSeconds);
            ratio.values.push_back(peerSeconds / seconds);
        }
    }
    char note[128];
    // The note is filled in only now because the sample count comes from the import; snprintf cuts
    // it at 127 characters.
    std::snprintf(note, sizeof note, "ImportVcd in-process, %.0f MB file, %llu samples", megabytes,
                  static_cast<unsigned long long>(edges));
    ours.note = note;
    AppendFigure(log, ours);
    // Without a peer these two figures have no values to log.
    if (!peer.empty()) {
        AppendFigure(log, theirs);
        AppendFigure(log, ratio);
    }
    return 0;
}
