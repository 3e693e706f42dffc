#include "jtag_waveform.h"

JtagWaveform::JtagWaveform(TestCapture& capture, JtagChannels channels, JtagTiming timing, Level tckStart,
                           Level trstStart)
    : capture_(capture), channels_(channels), timing_(timing), tck_(tckStart) {
    // The cursor is still 0 here, so the starting levels take up no samples; the lead is added
    // after them.
    Set(channels_.tck, tckStart);
    Set(channels_.tms, Level::High);
    Set(channels_.tdi, Level::Low);
    Set(channels_.tdo, Level::Low);
    Set(channels_.trst, trstStart);
    now_ = timing_.lead;
}

void JtagWaveform::Set(uint32_t channel, Level level) {
    if (channel >= ChannelSlots) return;
    TestRunStore& store = capture_.Channel(channel);
    // The check keeps the unsigned difference from wrapping.
    if (store.EndSample() < now_) store.ExtendSamples(now_ - store.EndSample());
    store.LevelTo(level);
}

uint64_t JtagWaveform::Rise(bool tms, bool tdi, bool tdo) {
    // This falling edge lands at the current sample with no high phase added, so two calls in a
    // row need a Hold between them.
    if (tck_ == Level::High) {
        Set(channels_.tck, Level::Low);
        tck_ = Level::Low;
    }
    Set(channels_.tms, tms ? Level::High : Level::Low);
    Set(channels_.tdi, tdi ? Level::High : Level::Low);
    Set(channels_.tdo, tdo ? Level::High : Level::Low);
    Hold(timing_.low);
    Set(channels_.tck, Level::High);
    tck_ = Level::High;
    rising_.push_back(now_);
    return now_;
}

void JtagWaveform::Fall() {
    Hold(timing_.high);
    Set(channels_.tck, Level::Low);
    tck_ = Level::Low;
}

uint64_t JtagWaveform::Clock(bool tms, bool tdi, bool tdo) {
    const uint64_t edge = Rise(tms, tdi, tdo);
    Fall();
    return edge;
}

std::vector<uint64_t> JtagWaveform::Clocks(std::string_view tms, std::string_view tdi, std::string_view tdo) {
    std::vector<uint64_t> edges;
    for (size_t i = 0; i < tms.size(); ++i) edges.push_back(Clock(BitAt(tms, i), BitAt(tdi, i), BitAt(tdo, i)));
    return edges;
}

uint64_t JtagWaveform::TrstPulse(uint64_t width) {
    const uint64_t assertion = now_;
    Set(channels_.trst, Level::Low);
    Hold(width);
    Set(channels_.trst, Level::High);
    return assertion;
}

CaptureInfo& JtagWaveform::Finish(uint64_t tail) {
    Hold(tail);
    capture_.PadAllTo(now_);
    return capture_.Info();
}

void JtagScans::IrScan(std::string_view tdi, std::string_view tdo) {
    wave_.Clocks("1100");  // Select-DR, Select-IR, Capture-IR, Shift-IR
    Shift(tdi, tdo);
    wave_.Clocks("10");  // Update-IR, Run-Test/Idle
}

void JtagScans::DrScan(std::string_view tdi, std::string_view tdo) {
    wave_.Clocks("100");  // Select-DR, Capture-DR, Shift-DR
    Shift(tdi, tdo);
    wave_.Clocks("10");
}

void JtagScans::Shift(std::string_view tdi, std::string_view tdo) {
    for (size_t i = 0; i < tdi.size(); ++i) wave_.Clock(i + 1 == tdi.size(), BitAt(tdi, i), BitAt(tdo, i));
}

std::string LsbFirst(uint64_t value, int count) {
    std::string bits;
    for (int i = 0; i < count; ++i) bits += (value >> i) & 1 ? '1' : '0';
    return bits;
}
