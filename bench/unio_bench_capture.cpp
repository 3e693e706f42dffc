/*
 * Draws random bus traffic into a capture channel until enough bytes are on the line.
 * DrawUnioTraffic alternates transactions with pauses, and the outcome of each transaction picks
 * the pause: a short gap after a complete one, a full standby after an unacknowledged byte. The
 * stats are shared by reference, so the count raised in Byte is also what ends the drawing loop.
 */
#include "unio_bench_capture.h"

#include "bench_random.h"
#include "unio_waveform.h"

namespace {

constexpr uint64_t StandbySamples = 7000;  // 700 us: over the 600 us a standby pulse needs
constexpr uint64_t GapSamples = 100;       // 10 us between transactions
constexpr uint32_t HeaderLowSamples = 50;  // 5 us
constexpr uint32_t GlitchSamples = 1;      // one sample at 10 MHz is a glitch

// Keeps a reference to the caller's stats, which must outlive it.
class UnioTraffic {
public:
    UnioTraffic(TestRunStore& store, uint64_t seed, UnioBenchStats& stats)
        : wave_(store, UnioBenchBitSamples), random_(seed), stats_(stats) {}

    void Standby() { wave_.High(StandbySamples); }

    void Gap() {
        if (random_.Between(0, 9) == 0) {
            wave_.High(GapSamples / 2);
            wave_.Glitch(GlitchSamples);
            ++stats_.glitches;
            wave_.High(GapSamples / 2);
        } else {
            wave_.High(GapSamples);
        }
    }

    // One transaction; false when a byte went unacknowledged.
    bool Transaction() {
        ++stats_.transactions;
        wave_.Header(HeaderLowSamples, UnioSlot::One, UnioSlot::Idle);
        const uint64_t dataBytes = random_.Between(1, 64);
        const uint64_t total = dataBytes + 2;  // address and command first
        // With 5 data bytes the total is 7: index 0 is the address, 1 the command, 2 to 6 the
        // data.
        for (uint64_t i = 0; i < total; ++i) {
            const uint8_t value = i == 0 ? 0xA0 : static_cast<uint8_t>(random_.Next());
            const bool last = i + 1 == total;
            // Only data bytes can go unanswered. The index test comes first, so address and
            // command use up no random draw here; reordering it would change the traffic a seed
            // gives.
            const bool unanswered = i >= 2 && random_.Between(0, 999) == 0;
            Byte(value, last ? UnioSlot::Zero : UnioSlot::One, unanswered ? UnioSlot::Idle : UnioSlot::One);
            if (unanswered) {
                ++stats_.failedTransactions;
                return false;
            }
        }
        return true;
    }

private:
    void Byte(uint8_t value, UnioSlot mak, UnioSlot sak) {
        // Highest bit first: 0xA0 goes out as 1, 0, 1, 0, 0, 0, 0, 0.
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t one = (value >> bit) & 1u;
            if (random_.Between(0, 39) == 0) {
                // Early in the slot or inside the middle window, away from the mid-bit edge.
                wave_.BitWithGlitch(one, random_.Bit() ? 10 : 30, GlitchSamples);
                ++stats_.glitches;
            } else {
                wave_.Bit(one);
            }
        }
        wave_.Slot(mak);
        wave_.Slot(sak);
        // Counts unanswered bytes too.
        ++stats_.bytes;
    }

    UnioWaveform wave_;
    BenchRandom random_;
    UnioBenchStats& stats_;
};

}  // namespace

UnioBenchStats DrawUnioTraffic(TestCapture& capture, uint64_t minimumBytes, uint64_t seed) {
    UnioBenchStats stats;
    TestRunStore& store = capture.Channel(0);
    UnioTraffic traffic(store, seed, stats);
    traffic.Standby();
    // Checked only between transactions, so the last one may run past the minimum.
    while (stats.bytes < minimumBytes) {
        const bool complete = traffic.Transaction();
        if (complete) {
            traffic.Gap();
        } else {
            traffic.Standby();
        }
    }
    traffic.Standby();
    // Read after the closing standby, so the end includes it.
    stats.endSample = store.EndSample();
    return stats;
}
