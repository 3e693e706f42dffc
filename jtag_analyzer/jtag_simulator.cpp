// Simulated JTAG traffic: one fixed TAP test sequence, repeated, on TMS, TCK and the
// optional TDI, TDO and TRST lines.
#include "jtag_simulator.h"

#include <iterator>

#include "jtag_analyzer_settings.h"

namespace {

// Runs of TCK clocks with one TMS level: a negative entry is that many data clocks with
// TMS low; a positive one that many clocks with TMS opposite to the previous entry's.
// Ends with 0.
constexpr int32_t runTable[] = {5, 1,   2, 1,   -8, 1, 4,    1, -8, 3, 1,    -80, 1, 4,
                                1, -18, 2, 100, 2,  2, -170, 1, 1,  1, -256, 5,   0};

constexpr uint32_t CountClocks(bool dataOnly) {
    uint32_t total = 0;
    for (int32_t e : runTable) {
        if (e < 0) total += static_cast<uint32_t>(-e);
        if (e > 0 && !dataOnly) total += static_cast<uint32_t>(e);
    }
    return total;
}
static_assert(std::size(runTable) == 27 && runTable[26] == 0);
static_assert(CountClocks(false) == 679 && CountClocks(true) == 540);

constexpr uint8_t FirstTdiByte = 0x80;
constexpr uint8_t FirstTdoByte = 0x0A;
constexpr uint32_t TrstAfterClocks = 290;  // TRST falls once the clock total passes this

constexpr double InitialHoldPeriods = 10;
constexpr double HalfClockPeriods = 12;
constexpr double TrailingPeriods = 120;

}  // namespace

JtagSimulator::JtagSimulator() = default;

JtagSimulator::~JtagSimulator() { Release(); }

void JtagSimulator::SetUp(const JtagAnalyzerSettings& settings, uint32_t sampleRate) {
    if (isSetUp_) return;  // the channel set is fixed by the first call
    isSetUp_ = true;
    settings_ = &settings;
    simSampleRate_ = sampleRate;
    clock_.SetRates(static_cast<double>(sampleRate / 10), sampleRate);
    tmsSim_ = group_.AddSimChannel(settings.tmsChannel, sampleRate, 1);
    tckSim_ = group_.AddSimChannel(settings.tckChannel, sampleRate, 0);
    tdiSim_ = settings.tdiChannel != NoChannel ? group_.AddSimChannel(settings.tdiChannel, sampleRate, 0) : nullptr;
    tdoSim_ = settings.tdoChannel != NoChannel ? group_.AddSimChannel(settings.tdoChannel, sampleRate, 0) : nullptr;
    trstSim_ = settings.trstChannel != NoChannel ? group_.AddSimChannel(settings.trstChannel, sampleRate, 1) : nullptr;
    group_.Hold(clock_.SamplesForPeriods(InitialHoldPeriods));
}

uint32_t JtagSimulator::GenerateUpTo(uint64_t newestSample, uint32_t hostSampleRate, SimChannel** channels) {
    uint64_t target = MapSimulationTarget(newestSample, hostSampleRate, simSampleRate_);
    // Without TMS and TCK (out of memory at set-up) there is no sequence to draw.
    while (tmsSim_ != nullptr && tckSim_ != nullptr && static_cast<uint64_t>(tckSim_->Position()) < target) {
        int64_t before = tckSim_->Position();
        RunSequence();
        // A channel that could not grow would otherwise keep this loop going forever.
        if (tckSim_->Position() <= before) break;
    }
    if (channels != nullptr) *channels = group_.ChannelList();
    return group_.ChannelCount();
}

void JtagSimulator::RunSequence() {
    if (tmsSim_ == nullptr || tckSim_ == nullptr) return;
    const uint32_t halfClock = clock_.SamplesForPeriods(HalfClockPeriods);
    tmsSim_->LevelTo(1);
    tckSim_->LevelTo(0);
    if (trstSim_ != nullptr) trstSim_->LevelTo(1);
    group_.Hold(halfClock);

    uint8_t tdiByte = FirstTdiByte;
    uint8_t tdoByte = FirstTdoByte;
    uint32_t bitIndex = 0;
    uint32_t clockTotal = 0;
    uint32_t previousTms = 0;
    for (const int32_t* entry = runTable; *entry != 0; ++entry) {
        const bool data = *entry < 0;
        const uint32_t count = static_cast<uint32_t>(data ? -*entry : *entry);
        const uint32_t tms = data ? 0u : (previousTms == 0 ? 1u : 0u);
        previousTms = tms;
        tmsSim_->LevelTo(tms);
        clockTotal += count;
        for (uint32_t i = 0; i < count; ++i) {
            group_.Hold(halfClock);
            tckSim_->Toggle();  // rising edge: the TAP samples TMS and TDI here
            group_.Hold(halfClock);
            tckSim_->Toggle();  // falling edge: data lines change here, stable at the next rise
            if (!data) continue;
            const uint8_t mask = static_cast<uint8_t>(0x80u >> bitIndex);
            if (tdiSim_ != nullptr) tdiSim_->LevelTo((tdiByte & mask) ? 1u : 0u);
            if (tdoSim_ != nullptr) tdoSim_->LevelTo((tdoByte & mask) ? 1u : 0u);
            bitIndex = (bitIndex + 1) % 8;
            if (bitIndex == 0) {
                ++tdiByte;
                ++tdoByte;
            }
        }
        if (trstSim_ != nullptr && clockTotal > TrstAfterClocks) trstSim_->LevelTo(0);
    }
    group_.Hold(clock_.SamplesForPeriods(TrailingPeriods));
}

void JtagSimulator::Release() {
    group_.Clear();
    tmsSim_ = tckSim_ = tdiSim_ = tdoSim_ = trstSim_ = nullptr;
    settings_ = nullptr;
    isSetUp_ = false;
}
