// Runs the UNI/O decoder over a test capture and reads back what it left in its results.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_capture.h"
#include "support/unio_waveform.h"
#include "unio_analyzer.h"

// Sends the destruction through the analyzer's own DeletingDestructor instead of a plain delete,
// so a UnioAnalyzerPtr never bypasses it.
struct AnalyzerDeleter {
    void operator()(UnioAnalyzer* analyzer) const { analyzer->DeletingDestructor(1); }
};
using UnioAnalyzerPtr = std::unique_ptr<UnioAnalyzer, AnalyzerDeleter>;

// A frame as the tests state it.
struct Frame {
    UnioFrameKind kind;
    int64_t first;
    int64_t last;
    uint64_t value;
    uint8_t flags;
    bool operator==(const Frame&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Frame& f) {
    // The flags are cast to int because a uint8_t would be printed as a character. The stream is
    // set back to decimal at the end, or later numbers would come out in hex.
    return out << "{kind " << int(f.kind) << ", " << f.first << ".." << f.last << ", value 0x" << std::hex << f.value
               << ", flags 0x" << int(f.flags) << std::dec << "}";
}

struct Marker {
    uint64_t sample;
    uint32_t kind;
    bool operator==(const Marker&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Marker& m) {
    return out << "{marker " << m.kind << " at " << m.sample << "}";
}

// Draw the traffic on Scio() first, then call Run, then read. Run may be repeated over the same
// capture, which lets two decoder settings be compared, but each call prepares new results, so
// references from Results() must not be kept across it.
class UnioDecodeRun {
public:
    explicit UnioDecodeRun(uint32_t sampleRate, uint32_t scioChannel = 0)
        : capture(sampleRate), analyzer(new UnioAnalyzer()), scio(scioChannel) {
        analyzer->Settings()->channel = ChannelId{0, scioChannel};
    }

    TestRunStore& Scio() { return capture.Channel(scio); }

    // PrepareResults, then RunAnalysis until the worker parks.
    bool Run() {
        analyzer->PrepareResults();
        return RunUntilParked(*analyzer, capture.Info(), 20000);
    }

    UnioAnalyzerResults& Results() { return *analyzer->Results(); }

    // The frames FrameAt gives under the host's hideDiscarded choice.
    std::vector<Frame> Frames(bool hideDiscarded = true) {
        std::vector<Frame> frames;
        // The flag decides which frames FrameAt counts, so it is set before the first read and put
        // back to 1 afterwards, the state in which Packets expects it.
        Results().HostBlock()->hideDiscarded = hideDiscarded ? 1 : 0;
        for (uint64_t i = 0; i < FrameTotal(hideDiscarded); ++i) {
            const ResultFrame f = Results().FrameAt(i);
            EXPECT_EQ(f.value2, 0u);
            frames.push_back(Frame{UnioFrameKind(f.kind), f.firstSample, f.lastSample, f.value1, f.flags});
        }
        Results().HostBlock()->hideDiscarded = 1;
        return frames;
    }

    // Packet id of every visible frame, in order.
    std::vector<uint64_t> Packets() {
        std::vector<uint64_t> packets;
        for (uint64_t i = 0; i < Results().FrameCount(); ++i) packets.push_back(Results().PacketOfFrame(i));
        return packets;
    }

    std::vector<Marker> Markers() {
        std::vector<Marker> markers;
        const MarkerList& list = Results().HostBlock()->markerLists[scio];
        for (const MarkerNode* node = list.markerHead; node != nullptr; node = node->next)
            markers.push_back(Marker{node->sample, node->kind});
        return markers;
    }

    // Declared before the analyzer, so it is destroyed after it and the run stores outlive the
    // decoder reading them.
    TestCapture capture;
    UnioAnalyzerPtr analyzer;

private:
    uint64_t FrameTotal(bool hideDiscarded) {
        // FrameCount covers the visible frames only. With discarded ones included the total is
        // found by walking the list, which gives 0 for an empty one.
        if (hideDiscarded) return Results().FrameCount();
        uint64_t count = 0;
        for (const FrameNode* node = Results().HostBlock()->frameHead; node != nullptr; node = node->next) ++count;
        return count;
    }

    uint32_t scio;
};
