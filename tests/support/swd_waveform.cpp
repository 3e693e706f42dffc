#include "swd_waveform.h"

namespace {
void SetAt(TestCapture& capture, uint32_t channel, uint64_t sample, bool level) {
    TestRunStore& store = capture.Channel(channel);
    if (store.EndSample() < sample) store.ExtendSamples(sample - store.EndSample());
    store.LevelTo(level ? Level::High : Level::Low);
}
}  // namespace

SwdWaveform::SwdWaveform(TestCapture& capture, SwdLines lines, uint64_t halfClock)
    : capture_(capture), lines_(lines), half_(halfClock) {
    SetAt(capture_, lines_.swclk, 0, false);
    SetAt(capture_, lines_.swdio, 0, true);
}

void SwdWaveform::Swdio(bool level) { SetAt(capture_, lines_.swdio, now_, level); }
void SwdWaveform::Swclk(bool level) { SetAt(capture_, lines_.swclk, now_, level); }

uint64_t SwdWaveform::HostBit(bool level) {
    Swdio(level);
    now_ += half_;
    Swclk(true);
    const uint64_t rise = now_;
    rises_.push_back(rise);
    now_ += half_;
    Swclk(false);
    return rise;
}

uint64_t SwdWaveform::TargetBit(bool level) {
    now_ += half_;
    Swclk(true);
    const uint64_t rise = now_;
    rises_.push_back(rise);
    now_ += 1;
    Swdio(level);
    now_ += half_ - 1;
    Swclk(false);
    return rise;
}

void SwdWaveform::HostBits(uint64_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) HostBit(i < 64 && ((value >> i) & 1) != 0);
}

uint64_t SwdWaveform::Packet(const SwdPacketDrawing& p) {
    const uint32_t a2 = (p.a >> 2) & 1, a3 = (p.a >> 3) & 1;
    const uint32_t parity = (uint32_t{p.ap} ^ uint32_t{p.read} ^ a2 ^ a3) & 1;
    // start, APnDP, RnW, A2, A3, parity, stop 0, park 1
    uint32_t request = 1u | uint32_t{p.ap} << 1 | uint32_t{p.read} << 2 | a2 << 3 | a3 << 4 | parity << 5 | 1u << 7;
    request ^= p.flipRequestBits;
    const uint64_t start = Rises().size();
    HostBits(request, 8);
    // Turnaround: the target takes the line and puts the ACK on it, bit 0 first.
    for (uint32_t i = 0; i < 3; ++i) TargetBit(((p.ack >> i) & 1) != 0);
    const bool ok = p.ack == 1;
    const bool data = ok || ((p.ack == 2 || p.ack == 4) && p.dataPhase);
    bool dataParity = (__builtin_popcount(p.data) & 1) != 0;
    if (p.badDataParity) dataParity = !dataParity;
    if (data && p.read) {
        for (uint32_t i = 0; i < 32; ++i) TargetBit(((p.data >> i) & 1) != 0);
        TargetBit(dataParity);
    }
    // The line released, then the turnaround back to the host.
    TargetBit(true);
    TargetBit(true);
    if (data && !p.read) {
        HostBits(p.data, 32);
        HostBit(dataParity);
    }
    return rises_[start];
}

CaptureInfo& SwdWaveform::Finish(uint64_t tail) {
    now_ += tail;
    capture_.PadAllTo(now_);
    return capture_.Info();
}
