// Simulated UNI/O traffic: standby pulse, then three transactions per cycle, the first
// two with an 8-bit device address, the third with a 12-bit one and a late MAK edge.
#include "unio_simulator.h"

#include <iterator>

#include "unio_analyzer_settings.h"

namespace {

enum class MakSlot : uint8_t { NoMak, Mak, StretchedMak };

struct SimulatedByte {
    uint8_t value;
    MakSlot mak;
    bool sak;
};

constexpr SimulatedByte ShortAddressTransaction[] = {
    {0xA0, MakSlot::Mak, true},  // 8-bit device address
    {0x03, MakSlot::Mak, true}, {0x00, MakSlot::Mak, true},   {0x00, MakSlot::Mak, true},
    {0x01, MakSlot::Mak, true}, {0x02, MakSlot::NoMak, true},  // NoMAK ends the transaction
};

constexpr SimulatedByte LongAddressTransaction[] = {
    {0xF0, MakSlot::Mak, false},  // first byte of a 12-bit address, answered with NoSAK
    {0x08, MakSlot::Mak, true},  {0x03, MakSlot::Mak, true}, {0x00, MakSlot::StretchedMak, true},
    {0x00, MakSlot::Mak, true},  {0x01, MakSlot::Mak, true}, {0x02, MakSlot::NoMak, true},
};

constexpr uint8_t StartHeaderByte = 0x55;

}  // namespace

UnioSimulator::UnioSimulator() = default;

uint32_t UnioSimulator::GenerateSimulation(uint64_t newestSample, uint32_t hostSampleRate, SimChannel** channels,
                                           const UnioAnalyzerSettings& settings, uint32_t sampleRate) {
    if (!isSetUp_) {
        settings_ = &settings;
        sampleRate_ = sampleRate;
        clock_.SetRates(simulatedBitRate_, sampleRate_);
        halfSamples_ = clock_.SamplesForPeriods(0.5);
        channel_.Attach(settings.channel);
        channel_.SetSimRate(sampleRate_);
        channel_.SetInitialLevel(1);
        channel_.Hold(clock_.SamplesForPeriods(10.0));
        isSetUp_ = true;
    }
    uint64_t target = MapSimulationTarget(newestSample, hostSampleRate, sampleRate_);
    while (static_cast<uint64_t>(channel_.Position()) < target) {
        int64_t before = channel_.Position();
        DrawCycle();
        // A channel that could not grow (out of memory) would otherwise loop forever.
        if (channel_.Position() <= before) break;
    }
    if (channels != nullptr) *channels = &channel_;
    // Out of memory at set-up leaves no block or no channel record the host could read.
    const SimChannelBlock* block = channel_.Block();
    return block != nullptr && block->channel != nullptr ? 1u : 0u;
}

void UnioSimulator::DrawBit(uint32_t bit) {
    // Manchester: a 1 is low then high, a 0 high then low.
    channel_.LevelTo(bit != 0 ? 0u : 1u);
    channel_.Hold(halfSamples_);
    channel_.Toggle();
    channel_.Hold(halfSamples_);
}

void UnioSimulator::DrawIdleSlot() { channel_.Hold(clock_.SamplesForPeriods(1.0)); }

void UnioSimulator::DrawByte(uint8_t value) {
    BitSource bits(value, MostSignificantFirst, 8);
    for (int i = 0; i < 8; ++i) DrawBit(bits.NextBit());
}

void UnioSimulator::DrawStretchedMak() {
    channel_.LevelTo(0);
    channel_.Hold(clock_.SamplesForSeconds(stretchedMakTime_));
    channel_.Toggle();
    channel_.Hold(halfSamples_);
}

void UnioSimulator::DrawStartHeader() {
    channel_.Toggle();
    channel_.Hold(clock_.SamplesForSeconds(headerLowTime_));
    DrawByte(StartHeaderByte);
    DrawBit(1);      // MAK
    DrawIdleSlot();  // NoSAK: nobody drives the line
}

void UnioSimulator::DrawCycle() {
    auto drawTransaction = [this](const SimulatedByte* bytes, size_t count) {
        DrawStartHeader();
        for (size_t i = 0; i < count; ++i) {
            DrawByte(bytes[i].value);
            if (bytes[i].mak == MakSlot::StretchedMak) {
                DrawStretchedMak();
            } else {
                DrawBit(bytes[i].mak == MakSlot::Mak ? 1u : 0u);
            }
            DrawBit(bytes[i].sak ? 1u : 0u);
        }
    };
    channel_.LevelTo(1);
    channel_.Hold(clock_.SamplesForSeconds(standbyPulseTime_));
    drawTransaction(ShortAddressTransaction, std::size(ShortAddressTransaction));
    channel_.Hold(clock_.SamplesForSeconds(transactionGapTime_));
    drawTransaction(ShortAddressTransaction, std::size(ShortAddressTransaction));
    channel_.Hold(clock_.SamplesForSeconds(transactionGapTime_));
    drawTransaction(LongAddressTransaction, std::size(LongAddressTransaction));
}
