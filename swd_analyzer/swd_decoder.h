// The SWD protocol step: fed one clock at a time (the SWCLK rising edge with SWDIO's level
// there and just before it), it finds line resets, the switch and dormant sequences, idle
// clocks and packets, and hands each as a frame with its bit markers to a sink. Knows no
// run store: whatever walks the capture feeds it.
#pragma once

#include <cstdint>

#include <analyzer_framework/analyzer_results.h>

#include "swd_protocol.h"

// One SWCLK clock: the rising edge, the falling edge after it (0 until it is seen), and
// SWDIO at the rising edge, where the host's bits are taken, and just before it, where the
// target's are (the target changes SWDIO on the rising edge).
struct SwdClock {
    uint64_t rise = 0;
    uint64_t fall = 0;
    bool host = false;
    bool target = false;
};

class SwdDecoderSink {
public:
    virtual void Frame(const ResultFrame& frame) = 0;
    // A bit taken from SWDIO at a sample; frames and markers come in sample order.
    virtual void BitMarker(uint64_t sample, bool high) = 0;

protected:
    ~SwdDecoderSink() = default;
};

class SwdDecoder {
public:
    explicit SwdDecoder(SwdDecoderSink& sink) : sink_(sink) {}

    // Back to the start of a capture; overrunDetection is CTRL/STAT.ORUNDETECT until a
    // CTRL/STAT access shows it.
    void Reset(bool overrunDetection);
    void Clock(uint64_t rise, bool host, bool target);
    // SWCLK fell after the last clock.
    void Fall(uint64_t sample);
    // The data ends at endSample: everything held back is decided with what there is.
    void Finish(uint64_t endSample);

    bool OverrunDetection() const { return overrunDetection_; }

private:
    // Clocks held for the decisions that look ahead: a packet and a line reset that may cut
    // it, or a run of ones and the longest sequence and activation code after it.
    static constexpr uint32_t WindowSize = 256;
    static_assert(SwdDataPacketClocks + 2 * SwdLineResetClocks < WindowSize);
    static_assert(SwdLongestSequence + SwdActivationLead + SwdLongestActivation + 8 < WindowSize);

    const SwdClock& At(uint32_t index) const { return window_[(head_ + index) % WindowSize]; }
    bool Host(uint32_t index) const { return At(index).host; }
    // n clocks are there to decide on, and the one after them (whose rise ends the last);
    // at the end of the data, what is there is all there will be.
    bool Have(uint32_t n) const { return count_ > n || (finishing_ && count_ >= n); }
    void Drop(uint32_t n);
    uint64_t EndOf(uint32_t index) const;

    void Parse();
    // Each returns true when it took clocks, false when it needs more or does not apply
    // (then `waiting` says which).
    bool TakeRun(bool& waiting);
    bool TakeActivation(bool& waiting);
    bool TakePacket(bool& waiting);
    bool SequenceAt(uint32_t offset, uint32_t ones, const SwdSequence*& found, bool& waiting) const;
    uint32_t RequestAt(uint32_t offset) const;

    void OpenSkip(uint32_t reason);
    void CloseSkip();
    void CloseIdle();
    void Emit(uint8_t kind, uint64_t first, uint64_t last, uint64_t value1, uint64_t value2, uint8_t flags);
    void MarkHost(uint32_t from, uint32_t to);
    void MarkTarget(uint32_t from, uint32_t to);
    void Track(uint32_t request, uint32_t data);

    SwdDecoderSink& sink_;
    SwdClock window_[WindowSize];
    uint32_t head_ = 0;
    uint32_t count_ = 0;
    bool finishing_ = false;
    uint64_t endSample_ = 0;

    // A run of SWDIO high whose clocks have left the window (the last few stay there,
    // since a request may start among them).
    bool runOpen_ = false;
    uint32_t runClocks_ = 0;
    uint64_t runFirst_ = 0;
    uint64_t runLast_ = 0;
    // Idle clocks and skipped clocks taken so far.
    uint32_t idleClocks_ = 0;
    uint64_t idleFirst_ = 0;
    uint64_t idleLast_ = 0;
    uint32_t skipClocks_ = 0;
    uint32_t skipReason_ = 0;
    uint64_t skipFirst_ = 0;
    uint64_t skipLast_ = 0;
    bool afterAlert_ = false;

    bool overrunDetection_ = false;
    uint32_t dpBank_ = 0;
};
