// Long shifts: the export of one Shift-DR of millions of bits in every base, and
// BitsText of long bit lists, to show that the texts grow as they should with the bits.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_case.h"
#include "bits_text.h"
#include "bench_random.h"
#include "bench_timing.h"
#include "figure_log.h"
#include "jtag_analyzer.h"
#include "jtag_bench_capture.h"
#include "results_digest.h"
#include "test_capture.h"

namespace {

// Used when options.size is 0.
constexpr uint64_t LongShiftBits = 4000000;

// Pairs a base with the short name that ends up in figure names and digest lines.
struct BaseName {
    NumberBase base;
    const char* name;
};
constexpr BaseName Bases[] = {
    {NumberBase::Binary, "bin"}, {NumberBase::Hex, "hex"}, {NumberBase::Decimal, "dec"}, {NumberBase::Ascii, "ascii"}};

// Hashes the text with 64-bit FNV-1a, xor before multiply, so both the bytes and their order
// count. Reading as unsigned char keeps bytes above 0x7F from sign-extending into the upper hash
// bits.
std::string TextDigest(const std::string& text) {
    ResultsDigest digest;
    digest.hash = 0xCBF29CE484222325ull;
    for (unsigned char c : text) digest.hash = (digest.hash ^ c) * 0x100000001B3ull;
    return digest.Text();
}

// Reads the file in binary mode, so size and digest cover the bytes as stored. A file that can't
// be opened gives the same empty text as an empty one.
std::string FileText(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return text;
    char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
}

BitList RandomBits(uint64_t count, uint64_t seed) {
    BenchRandom random(seed);
    BitList bits;
    // This bit is pushed whatever the count, and the loop adds count - 1 random ones after it.
    bits.PushBack(true);  // a leading one: every bit is significant
    for (uint64_t i = 1; i < count; ++i) bits.PushBack(random.Bit());
    return bits;
}

// Hands the text back through the reference, so the caller can digest the last result after its
// timing loop.
double TimedText(const BitList& bits, NumberBase base, std::string& text) {
    Stopwatch watch;
    text = BitsText(bits, base);
    return watch.Seconds();
}

}  // namespace

// Draws and decodes the shift once, then times only the exports, base by base. Missed time limits
// don't change the return value; only a decode without frames gives 1.
int LongShiftCase(const BenchOptions& options) {
    const uint64_t bits = options.size ? options.size : LongShiftBits;
    TestCapture capture(JtagBenchSampleRate);
    DrawLongShift(capture, bits, options.seed);
    // The deleter calls DeletingDestructor in place of delete. Being declared after the capture,
    // the analyzer is destroyed before the capture it ran on.
    std::unique_ptr<JtagAnalyzer, void (*)(JtagAnalyzer*)> analyzer(NewBenchJtagAnalyzer(),
                                                                    [](JtagAnalyzer* a) { a->DeletingDestructor(1); });
    RunToParkHere(*analyzer, capture.Info());
    const uint64_t frames = analyzer->results->FrameCount();
    const std::string path = options.dataDir + "/long_shift_export.txt";
    // Integer division: 4000000 bits give "4M", 1500000 give "1M".
    const std::string millions = std::to_string(bits / 1000000) + "M";
    for (const BaseName& base : Bases) {
        // Decimal digits (Ascii shows them too) take products of long numbers: more time,
        // but far below quadratic growth.
        const bool decimal = base.base == NumberBase::Decimal || base.base == NumberBase::Ascii;
        Figure figure{"export " + millions + "-bit shift, " + base.name,
                      "s",
                      {},
                      "<=",
                      decimal ? 2.0 : 1.0,
                      std::to_string(frames) + " frames"};
        for (uint32_t run = 0; run < options.runs; ++run) {
            Stopwatch watch;
            // All runs and bases export to the same path, so each base's text has to be read back
            // before the next base starts.
            analyzer->results->ExportToFile(path.c_str(), base.base, 0);
            figure.values.push_back(watch.Seconds());
        }
        // Reading back stays outside the stopwatch and shows the last run's export.
        const std::string text = FileText(path);
        figure.note += ", " + std::to_string(text.size() / 1000) + " kB";
        AppendFigure(options.log, figure);
        AppendDigestLine(options, std::string("long_shift_export_") + base.name, TextDigest(text), frames, text.size());
    }
    return frames > 0 ? 0 : 1;
}

// Times BitsText on two lengths and logs the ratio, which shows the growth whatever the machine's
// speed. It returns 0 even when a limit is missed; the log carries the verdict.
int BitsTextCase(const BenchOptions& options) {
    const BitList million = RandomBits(1000000, options.seed);
    const BitList four = RandomBits(4000000, options.seed + 1);
    for (const BaseName& base : Bases) {
        // Decimal has its own looser limits after this loop, and Ascii isn't timed here.
        if (base.base != NumberBase::Binary && base.base != NumberBase::Hex) continue;
        Figure time{std::string("BitsText 4M bits, ") + base.name, "s", {}, "<=", 0.25, "well under a second"};
        Figure growth{std::string("BitsText 4M / 1M bits, ") + base.name, "x", {}, "<=", 5, "linear gives 4"};
        std::string text;
        for (uint32_t run = 0; run < options.runs; ++run) {
            const double small = TimedText(million, base.base, text);
            // Overwrites the 1M text, so the digest after the loop covers the 4M one.
            const double large = TimedText(four, base.base, text);
            time.values.push_back(large);
            // Both times come from the same run: 0.02 s and 0.08 s give 4, under the limit of 5.
            growth.values.push_back(large / small);
        }
        AppendFigure(options.log, time);
        AppendFigure(options.log, growth);
        AppendDigestLine(options, std::string("bits_text_4m_") + base.name, TextDigest(text), 0, text.size());
    }
    Figure decimal{"BitsText 1M bits, dec", "s", {}, "<=", 1, ""};
    // Four times the bits cost 4 times the work if linear and 4 * 4 = 16 if quadratic; the limit
    // of 8 lies between.
    Figure decimalGrowth{"BitsText 4M / 1M bits, dec", "x", {}, "<=", 8, "quadratic gives 16"};
    std::string text, longText;
    for (uint32_t run = 0; run < options.runs; ++run) {
        const double small = TimedText(million, NumberBase::Decimal, text);
        decimal.values.push_back(small);
        // The 4M result goes to its own string, because the digit count and digest after the loop
        // need the 1M text.
        decimalGrowth.values.push_back(TimedText(four, NumberBase::Decimal, longText) / small);
    }
    decimal.note = std::to_string(text.size()) + " digits";
    AppendFigure(options.log, decimal);
    AppendFigure(options.log, decimalGrowth);
    AppendDigestLine(options, "bits_text_1m_dec", TextDigest(text), 0, text.size());
    return 0;
}
