// The benchmark cases run by analyzer_bench, one per command. Each appends its figures
// to the log; decode cases also append the digests of what they decoded.
#pragma once

#include <cstdint>
#include <string>

struct BenchOptions {
    std::string log;      // figure log (figure_log.h)
    std::string digests;  // "name hash frames markers" lines
    std::string dataDir;  // where large files go
    uint32_t runs = 5;
    uint64_t size = 0;  // case size (clocks, bytes, bits); 0 for the default
    uint64_t seed = 1;
};

int JtagDecodeCase(const BenchOptions& options);
int UnioDecodeCase(const BenchOptions& options);
int MemoryCase(const BenchOptions& options);
int LongShiftCase(const BenchOptions& options);
int BitsTextCase(const BenchOptions& options);
int SimulationCase(const BenchOptions& options);
// Writes the seeded JTAG traffic of `size` clocks as a VCD file at `path`.
int WriteJtagVcd(const BenchOptions& options, const std::string& path);

// Shared by the cases.
class JtagAnalyzer;
// A JTAG analyzer on the bench capture's five channels (jtag_bench_capture.h).
JtagAnalyzer* NewBenchJtagAnalyzer();
constexpr uint64_t JtagBenchClocks = 10000000;
constexpr uint64_t UnioBenchBytes = 1000000;
bool AppendDigestLine(const BenchOptions& options, const std::string& name, const std::string& hash, uint64_t frames,
                      uint64_t markers);
