// analyzer_bench CASE [options]: one benchmark case per call, figures appended to a log;
// `report` prints the table of a log and writes it as JSON. bench/run.sh drives it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_case.h"
#include "peer_race.h"
#include "table_report.h"

namespace {

// Returns 2 so that main can pass it on as the exit code, apart from the 1 used when the report
// cannot be written.
int Usage() {
    std::fprintf(
        stderr,
        "usage: analyzer_bench CASE [--log FILE] [--digests FILE] [--data DIR] [--runs N] [--size N] [--seed N]\n"
        "  cases: jtag-decode unio-decode memory long-shift bits-text simulation\n"
        "         jtag-vcd --out FILE\n"
        "         race --name TEXT --ours COMMAND [--peer COMMAND --target X] [--note TEXT]\n"
        "         report --json FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    BenchOptions options;
    options.dataDir = ".";
    std::string out, name, ours, peer, note, json;
    double target = 0;
    // Options come in pairs: each pass takes a flag and the value behind it, so a last flag
    // without a value ends in the usage text.
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        // Numbers are not checked. Text that is no number reads as 0, which means the default for
        // --size and one run for --runs.
        if (flag == "--log") options.log = value;
        else if (flag == "--digests") options.digests = value;
        else if (flag == "--data") options.dataDir = value;
        else if (flag == "--runs") options.runs = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (flag == "--size") options.size = std::strtoull(value, nullptr, 10);
        else if (flag == "--seed") options.seed = std::strtoull(value, nullptr, 10);
        else if (flag == "--out") out = value;
        else if (flag == "--name") name = value;
        else if (flag == "--ours") ours = value;
        else if (flag == "--peer") peer = value;
        else if (flag == "--target") target = std::strtod(value, nullptr);
        else if (flag == "--note") note = value;
        else if (flag == "--json") json = value;
        else return Usage();
    }
    // The decode cases use the analyzer of their last run after the loop, so there must be at
    // least one run.
    if (options.runs == 0) options.runs = 1;
    if (command == "report") {
        if (options.log.empty() || json.empty()) return Usage();
        // A negative result means the JSON could not be written; otherwise it is the number of
        // missed targets. Missed targets are printed but leave the exit code at 0.
        const int missed = PrintReport(options.log, json);
        if (missed < 0) {
            std::fprintf(stderr, "analyzer_bench: cannot write %s\n", json.c_str());
            return 1;
        }
        std::printf("\ntargets missed: %d\nJSON: %s\n", missed, json.c_str());
        return 0;
    }
    // Handled before the log check below, because this command writes a capture and no figures.
    if (command == "jtag-vcd") return out.empty() ? Usage() : WriteJtagVcd(options, out);
    if (options.log.empty()) return Usage();
    // Only the name and our own command are required; without the other options, peer and note
    // stay empty and target stays 0.
    if (command == "race") {
        if (name.empty() || ours.empty()) return Usage();
        return RaceCase(options, name, ours, peer, target, note);
    }
    if (command == "jtag-decode") return JtagDecodeCase(options);
    if (command == "unio-decode") return UnioDecodeCase(options);
    if (command == "memory") return MemoryCase(options);
    if (command == "long-shift") return LongShiftCase(options);
    if (command == "bits-text") return BitsTextCase(options);
    if (command == "simulation") return SimulationCase(options);
    return Usage();
}
