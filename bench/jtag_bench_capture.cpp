/*
 * Draws reproducible JTAG waveforms: the random numbers come from a generator seeded by the
 * caller. The two Draw functions choose what happens next, Scan turns one scan into clocks with
 * the right TMS sequence, and JtagLines turns each clock into level changes at sample positions.
 * JtagLines holds references to the capture and to the stats the Draw function returns, and counts
 * clocks there while drawing. Finish must come last, since it brings the channels to a common
 * length.
 */
#include "jtag_bench_capture.h"

#include "bench_random.h"

namespace {

constexpr uint64_t LowSamples = 2;
constexpr uint64_t HighSamples = 2;
constexpr uint64_t TrstLowSamples = 6;

class JtagLines {
public:
    JtagLines(TestCapture& capture, JtagBenchStats& stats) : capture_(capture), stats_(stats) {
        Set(JtagTckChannel, Level::Low);
        Set(JtagTmsChannel, Level::High);
        Set(JtagTdiChannel, Level::Low);
        Set(JtagTdoChannel, Level::Low);
        Set(JtagTrstChannel, Level::High);
        // The starting levels are set at sample 0 and hold for 8 samples before the first clock.
        now_ = 8;
    }

    void Clock(bool tms, bool tdi, bool tdo, bool shifting) {
        Set(JtagTckChannel, Level::Low);
        Set(JtagTmsChannel, tms ? Level::High : Level::Low);
        // Outside shifts TDI and TDO keep their last level.
        if (shifting) {
            Set(JtagTdiChannel, tdi ? Level::High : Level::Low);
            Set(JtagTdoChannel, tdo ? Level::High : Level::Low);
            ++stats_.shiftClocks;
        }
        now_ += LowSamples;
        Set(JtagTckChannel, Level::High);
        now_ += HighSamples;
        ++stats_.clocks;
    }
    void Clock(bool tms) { Clock(tms, false, false, false); }

    void TrstPulse() {
        Set(JtagTckChannel, Level::Low);
        // One quiet sample on either side keeps the TRST edges off the TCK edges.
        now_ += 1;
        Set(JtagTrstChannel, Level::Low);
        now_ += TrstLowSamples;
        Set(JtagTrstChannel, Level::High);
        now_ += 1;
        ++stats_.trstPulses;
    }

    void Finish() {
        Set(JtagTckChannel, Level::Low);
        now_ += 16;
        capture_.PadAllTo(now_);
        stats_.endSample = now_;
    }

private:
    void Set(uint32_t channel, Level level) {
        TestRunStore& store = capture_.Channel(channel);
        // A channel is extended only when it is set, so it may lag behind now_; its old level has
        // to fill the gap before the new one begins.
        if (store.EndSample() < now_) store.ExtendSamples(now_ - store.EndSample());
        store.LevelTo(level);
    }

    TestCapture& capture_;
    JtagBenchStats& stats_;
    uint64_t now_ = 0;
};

// From Run-Test/Idle through one scan back to Run-Test/Idle; pauseAfter < bits pauses
// once after that many bits.
void Scan(JtagLines& lines, BenchRandom& random, bool ir, uint64_t bits, uint64_t pauseAfter, uint64_t pauseClocks) {
    lines.Clock(true);          // Select-DR-Scan
    if (ir) lines.Clock(true);  // Select-IR-Scan
    lines.Clock(false);         // Capture
    lines.Clock(false);         // Shift
    for (uint64_t i = 0; i < bits; ++i) {
        const bool last = i + 1 == bits;
        // With bits 8 and pauseAfter 3, the third bit goes out with TMS high, the pause follows,
        // and five bits remain. A pause needs at least one pause clock, or the next TMS high would
        // lead from Exit1 to Update.
        const bool pause = i + 1 == pauseAfter && !last;
        lines.Clock(last || pause, random.Bit(), random.Bit(), true);  // the edge leaving Shift shifts too
        if (pause) {
            for (uint64_t k = 0; k < pauseClocks; ++k) lines.Clock(false);  // Pause
            lines.Clock(true);                                              // Exit2
            lines.Clock(false);                                             // back to Shift
        }
    }
    lines.Clock(true);   // Update
    lines.Clock(false);  // Run-Test/Idle
}

uint64_t DrBits(BenchRandom& random) {
    const uint64_t pick = random.Between(0, 99);
    if (pick < 60) return random.Between(8, 128);
    if (pick < 90) return random.Between(129, 2048);
    return random.Between(2049, 32768);
}

}  // namespace

JtagBenchStats DrawJtagTraffic(TestCapture& capture, uint64_t minimumClocks, uint64_t seed) {
    JtagBenchStats stats;
    BenchRandom random(seed);
    JtagLines lines(capture, stats);
    // From the decoder's initial Run-Test/Idle to Test-Logic-Reset, then to Run-Test/Idle.
    for (int i = 0; i < 5; ++i) lines.Clock(true);
    lines.Clock(false);
    // stats.clocks grows inside lines; the last step is finished whole, so the total may pass the
    // minimum.
    while (stats.clocks < minimumClocks) {
        const uint64_t pick = random.Between(0, 99);
        if (pick < 2) {
            // TRST resets the TAP; one clock with TMS low brings it back to Run-Test/Idle.
            lines.TrstPulse();
            lines.Clock(false);
        } else if (pick < 20) {
            const uint64_t idle = random.Between(1, 16);
            for (uint64_t k = 0; k < idle; ++k) lines.Clock(false);
        } else {
            // Of the picks 0..99, 20..44 give an IR scan and 45..99 a DR scan.
            const bool ir = pick < 45;
            const uint64_t bits = ir ? random.Between(4, 40) : DrBits(random);
            const bool paused = random.Between(0, 4) == 0;
            const uint64_t pauseAfter = paused ? random.Between(1, bits) : bits;
            // A pause drawn at the last bit does not happen in Scan, so it is not counted.
            if (paused && pauseAfter < bits) ++stats.pauses;
            Scan(lines, random, ir, bits, pauseAfter, random.Between(1, 8));
            ++stats.scans;
        }
    }
    lines.Finish();
    return stats;
}

JtagBenchStats DrawLongShift(TestCapture& capture, uint64_t bits, uint64_t seed) {
    JtagBenchStats stats;
    BenchRandom random(seed);
    JtagLines lines(capture, stats);
    for (int i = 0; i < 5; ++i) lines.Clock(true);
    lines.Clock(false);
    // pauseAfter equal to bits means no pause.
    Scan(lines, random, false, bits, bits, 0);
    ++stats.scans;
    for (int i = 0; i < 4; ++i) lines.Clock(false);
    lines.Finish();
    return stats;
}
