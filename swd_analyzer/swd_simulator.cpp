#include "swd_simulator.h"

#include "swd_analyzer_settings.h"
#include "swd_protocol.h"

namespace {

enum class SimStep { LineReset, JtagToSwd, Idle, Packet };

struct SimRow {
    SimStep step;
    bool ap;
    bool read;
    uint32_t a;
    uint32_t ack;
    uint32_t data;  // written, or read back; the clocks of LineReset and Idle
};

constexpr SimRow SimRows[] = {
    {SimStep::LineReset, false, false, 0, 0, 56},
    {SimStep::JtagToSwd, false, false, 0, 0, 0},
    {SimStep::LineReset, false, false, 0, 0, 56},
    {SimStep::Idle, false, false, 0, 0, 2},
    {SimStep::Packet, false, true, 0x0, SwdAckOk, 0x0BB11477},   // IDCODE
    {SimStep::Packet, false, false, 0x0, SwdAckOk, 0x1E},        // ABORT: clear the sticky flags
    {SimStep::Packet, false, false, 0x8, SwdAckOk, 0x00000000},  // SELECT: AP 0, bank 0
    {SimStep::Packet, false, false, 0x4, SwdAckOk, 0x50000000},  // CTRL/STAT: power-up requests
    {SimStep::Packet, false, true, 0x4, SwdAckOk, 0xF0000040},   // CTRL/STAT: acknowledged
    {SimStep::Packet, true, false, 0x0, SwdAckOk, 0x23000002},   // CSW: 32-bit, single increment
    {SimStep::Packet, true, false, 0x4, SwdAckOk, 0x20000000},   // TAR
    {SimStep::Packet, true, false, 0xC, SwdAckWait, 0},          // DRW, not yet
    {SimStep::Idle, false, false, 0, 0, 8},
    {SimStep::Packet, true, false, 0xC, SwdAckOk, 0x12345678},  // DRW, again
    {SimStep::Packet, true, false, 0x4, SwdAckOk, 0x20000000},  // TAR
    {SimStep::Packet, true, true, 0xC, SwdAckOk, 0x00000000},   // DRW: the previous read's data
    {SimStep::Packet, false, true, 0xC, SwdAckOk, 0x12345678},  // RDBUFF: this read's data
    {SimStep::Packet, true, true, 0xC, SwdAckFault, 0},         // a sticky error
    {SimStep::Packet, false, false, 0x0, SwdAckOk, 0x1E},       // ABORT clears it
    {SimStep::Idle, false, false, 0, 0, 8},
};

constexpr double HalfClockPeriods = 0.5;
constexpr double InitialHoldPeriods = 10;
constexpr double TrailingPeriods = 40;

}  // namespace

SwdSimulator::SwdSimulator() = default;

SwdSimulator::~SwdSimulator() { Release(); }

void SwdSimulator::SetUp(const SwdAnalyzerSettings& settings, uint32_t sampleRate) {
    if (isSetUp_) return;  // the channel set is fixed by the first call
    isSetUp_ = true;
    simSampleRate_ = sampleRate;
    clock_.SetRates(static_cast<double>(sampleRate / 10), sampleRate);
    halfClock_ = clock_.SamplesForPeriods(HalfClockPeriods);
    swclkSim_ = group_.AddSimChannel(settings.swclkChannel, sampleRate, 0);
    swdioSim_ = group_.AddSimChannel(settings.swdioChannel, sampleRate, 1);
    group_.Hold(clock_.SamplesForPeriods(InitialHoldPeriods));
}

uint32_t SwdSimulator::GenerateUpTo(uint64_t newestSample, uint32_t hostSampleRate, SimChannel** channels) {
    const uint64_t target = MapSimulationTarget(newestSample, hostSampleRate, simSampleRate_);
    // Without both channels (out of memory at set-up) there is no sequence to draw.
    while (swclkSim_ != nullptr && swdioSim_ != nullptr && static_cast<uint64_t>(swclkSim_->Position()) < target) {
        const int64_t before = swclkSim_->Position();
        RunSequence();
        // A channel that could not grow would otherwise keep this loop going forever.
        if (swclkSim_->Position() <= before) break;
    }
    if (channels != nullptr) *channels = group_.ChannelList();
    return group_.ChannelCount();
}

void SwdSimulator::HostClock(bool level) {
    swdioSim_->LevelTo(level ? 1u : 0u);
    group_.Hold(halfClock_);
    swclkSim_->LevelTo(1);
    group_.Hold(halfClock_);
    swclkSim_->LevelTo(0);
}

// The target puts a bit on SWDIO right after a rising edge; the host reads it before the
// next one.
void SwdSimulator::TargetClock(bool level) {
    group_.Hold(halfClock_);
    swclkSim_->LevelTo(1);
    group_.Hold(1);
    swdioSim_->LevelTo(level ? 1u : 0u);
    if (halfClock_ > 1) group_.Hold(halfClock_ - 1);
    swclkSim_->LevelTo(0);
}

void SwdSimulator::Packet(bool ap, bool read, uint32_t a, uint32_t ack, uint32_t data) {
    const uint32_t a2 = (a >> 2) & 1, a3 = (a >> 3) & 1;
    const uint32_t parity = (uint32_t{ap} + uint32_t{read} + a2 + a3) & 1;
    const uint32_t request = SwdRequestStart | (ap ? SwdRequestAp : 0) | (read ? SwdRequestRead : 0) |
                             (a2 ? SwdRequestA2 : 0) | (a3 ? SwdRequestA3 : 0) | (parity ? SwdRequestParity : 0) |
                             SwdRequestPark;
    for (uint32_t i = 0; i < SwdRequestClocks; ++i) HostClock((request >> i) & 1);
    // From the turnaround's rise on the target drives: the ACK, and a read's data.
    for (uint32_t i = 0; i < 3; ++i) TargetClock((ack >> i) & 1);
    const bool dataParity = (__builtin_popcount(data) & 1) != 0;
    if (ack == SwdAckOk && read) {
        for (uint32_t i = 0; i < 32; ++i) TargetClock((data >> i) & 1);
        TargetClock(dataParity);
    }
    // Released, the line is held high; the second turnaround hands it back to the host.
    TargetClock(true);
    TargetClock(true);
    if (ack != SwdAckOk || read) return;
    for (uint32_t i = 0; i < 32; ++i) HostClock((data >> i) & 1);
    HostClock(dataParity);
}

void SwdSimulator::RunSequence() {
    if (swclkSim_ == nullptr || swdioSim_ == nullptr) return;
    for (const SimRow& row : SimRows) {
        switch (row.step) {
            case SimStep::LineReset:
                for (uint32_t i = 0; i < row.data; ++i) HostClock(true);
                break;
            case SimStep::JtagToSwd:
                for (uint32_t i = 0; i < 16; ++i) HostClock(SwdSequenceBit(SwdSequences[0], i));
                break;
            case SimStep::Idle:
                for (uint32_t i = 0; i < row.data; ++i) HostClock(false);
                break;
            case SimStep::Packet: Packet(row.ap, row.read, row.a, row.ack, row.data); break;
        }
    }
    swdioSim_->LevelTo(1);
    group_.Hold(clock_.SamplesForPeriods(TrailingPeriods));
}

void SwdSimulator::Release() {
    group_.Clear();
    swclkSim_ = swdioSim_ = nullptr;
    isSetUp_ = false;
}
