// A JTAG analyzer, a capture drawn with JtagWaveform, and what a decode left behind.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "jtag_analyzer.h"
#include "support/jtag_waveform.h"
#include "support/test_capture.h"

// Both ends are inclusive: a frame that follows another starts at its last sample plus one. The
// defaulted comparison lets tests compare whole lists of frames at once.
struct FrameSpan {
    int64_t first;
    int64_t last;
    int kind;
    bool operator==(const FrameSpan&) const = default;
};

// GoogleTest uses this operator to print frames in failure messages, and would show raw bytes
// without it.
inline std::ostream& operator<<(std::ostream& out, const FrameSpan& f) {
    return out << "{" << f.first << ", " << f.last << ", kind " << f.kind << "}";
}

struct MarkerAt {
    uint64_t sample;
    MarkerKind kind;
    bool operator==(const MarkerAt&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const MarkerAt& m) {
    return out << "{" << m.sample << ", " << m.kind << "}";
}

// A number outside the slots stands for a line that is not connected, so a test can leave out an
// input.
inline ChannelId Channel(uint32_t index) { return index < ChannelSlots ? ChannelId(0, index) : NoChannel; }

// Draw on wave first, then call Decode, then read the frames, markers or bits. The results pointer
// is null until a decode has created the object, and the readers below follow it without a check.
class JtagRun {
public:
    explicit JtagRun(JtagChannels channels = {}, JtagTiming timing = {}, Level tckStart = Level::Low,
                     Level trstStart = Level::High)
        : analyzer(std::make_unique<JtagAnalyzer>()),
          capture(1000000),
          wave(capture, channels, timing, tckStart, trstStart),
          channels_(channels) {
        JtagAnalyzerSettings& s = analyzer->settings;
        s.tmsChannel = Channel(channels.tms);
        s.tckChannel = Channel(channels.tck);
        s.tdiChannel = Channel(channels.tdi);
        s.tdoChannel = Channel(channels.tdo);
        s.trstChannel = Channel(channels.trst);
    }

    // Finishes the waveform and decodes it until the worker parks.
    void Decode(uint64_t tail = 50) {
        CaptureInfo& info = wave.Finish(tail);
        // A fatal assertion only returns from Decode, so the calling test carries on after a
        // failure.
        ASSERT_TRUE(RunUntilParked(*analyzer, info));
    }
    // The sample at which the data ends: where the visit open there ends.
    int64_t End() const { return static_cast<int64_t>(wave.Now()); }
    // Runs over the capture as it stands, without finishing the waveform a second time.
    void DecodeAgain() { ASSERT_TRUE(RunUntilParked(*analyzer, capture.Info())); }

    JtagAnalyzerResults& Results() { return *analyzer->results; }

    std::vector<FrameSpan> Frames() const {
        std::vector<FrameSpan> frames;
        for (FrameNode* node = analyzer->results->HostBlock()->frameHead; node; node = node->next) {
            frames.push_back({node->frame.firstSample, node->frame.lastSample, node->frame.kind});
        }
        return frames;
    }

    std::vector<MarkerAt> Markers(uint32_t channel) const {
        std::vector<MarkerAt> markers;
        // The remainder keeps the index inside the array for any channel number.
        const MarkerList& list = analyzer->results->HostBlock()->markerLists[channel % ChannelSlots];
        for (MarkerNode* node = list.markerHead; node; node = node->next) markers.push_back({node->sample, node->kind});
        return markers;
    }

    // The stored bits under a frame start as text ('0'/'1'); "none" without a record.
    std::string Bits(uint64_t frameStart, bool tdo = false) {
        auto record = Results().FindShiftRecord(frameStart);
        if (!record) return "none";
        const BitList& bits = tdo ? record->tdoBits : record->tdiBits;
        std::string text;
        for (size_t i = 0; i < bits.Size(); ++i) text += bits.At(i) ? '1' : '0';
        return text;
    }

    // Members are built in this order, and wave draws into capture, so capture has to stay
    // declared before it.
    std::unique_ptr<JtagAnalyzer> analyzer;
    TestCapture capture;
    JtagWaveform wave;

private:
    JtagChannels channels_;
};

// A list of 0/1 values from text, element 0 first.
inline BitList MakeBits(std::string_view text) {
    BitList bits;
    // Any character other than 1 counts as a zero bit.
    for (char c : text) bits.PushBack(c == '1');
    return bits;
}
