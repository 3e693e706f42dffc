// An SWD analyzer, a capture drawn with SwdWaveform, and the frames a decode left, read
// back field by field as the packet frames hold them.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "support/swd_waveform.h"
#include "support/test_capture.h"
#include "swd_analyzer.h"
#include "swd_protocol.h"

// A frame as a test states it: the kind and, for a packet, its request, ACK, data and fault.
struct SwdSeen {
    int kind = 0;
    uint64_t count = 0;  // clocks of a line reset, idle or skip; bits of a sequence
    bool ap = false;
    bool read = false;
    uint32_t a = 0;
    uint32_t ack = 0;
    bool dataPhase = false;
    uint32_t data = 0;
    uint32_t fault = 0;
    bool error = false;
    bool operator==(const SwdSeen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SwdSeen& s) {
    out << "{kind " << s.kind;
    if (s.kind == SwdPacket) {
        out << (s.ap ? " AP" : " DP") << (s.read ? " R" : " W") << " a " << s.a << " ack " << s.ack;
        if (s.dataPhase) out << " data 0x" << std::hex << s.data << std::dec;
        out << " fault " << s.fault;
    } else {
        out << " count " << s.count;
    }
    return out << (s.error ? " error}" : "}");
}

inline SwdSeen Packet(bool ap, bool read, uint32_t a, uint32_t ack, bool dataPhase, uint32_t data = 0,
                      uint32_t fault = 0) {
    const bool error = fault != 0;
    return {SwdPacket, 0, ap, read, a, ack, dataPhase, dataPhase ? data : 0, fault, error};
}
inline SwdSeen Item(int kind, uint64_t count, bool error = false) {
    return {kind, count, false, false, 0, 0, false, 0, 0, error};
}

class SwdRun {
public:
    explicit SwdRun(bool overrunDetection = false)
        : analyzer(std::make_unique<SwdAnalyzer>()), capture(1000000), wave(capture) {
        analyzer->settings.swclkChannel = ChannelId(0, 0);
        analyzer->settings.swdioChannel = ChannelId(0, 1);
        analyzer->settings.overrunDetection = overrunDetection ? 1 : 0;
    }

    void Decode(uint64_t tail = 20) { ASSERT_TRUE(RunUntilParked(*analyzer, wave.Finish(tail))); }

    std::vector<ResultFrame> Frames() const {
        std::vector<ResultFrame> frames;
        for (FrameNode* node = analyzer->results->HostBlock()->frameHead; node; node = node->next)
            frames.push_back(node->frame);
        return frames;
    }

    std::vector<SwdSeen> Seen() const {
        std::vector<SwdSeen> seen;
        for (const ResultFrame& f : Frames()) {
            SwdSeen s;
            s.kind = f.kind;
            s.error = (f.flags & FlagError) != 0;
            if (f.kind == SwdPacket) {
                s.ap = (f.value1 & SwdRequestAp) != 0;
                s.read = (f.value1 & SwdRequestRead) != 0;
                s.a = static_cast<uint32_t>((f.value1 >> 1) & 0xC);
                s.ack = static_cast<uint32_t>((f.value1 >> SwdAckShift) & 7);
                s.dataPhase = (f.value1 & SwdDataPhaseBit) != 0;
                s.data = s.dataPhase ? static_cast<uint32_t>(f.value2) : 0;
                s.fault = static_cast<uint32_t>((f.value1 >> SwdFaultShift) & 0xFF);
            } else {
                s.count =
                    f.kind == SwdLineReset || f.kind == SwdIdle || f.kind == SwdUnrecognised ? f.value1 : f.value2;
            }
            seen.push_back(s);
        }
        return seen;
    }

    std::vector<MarkerNode> Markers(uint32_t channel) const {
        std::vector<MarkerNode> markers;
        const MarkerList& list = analyzer->results->HostBlock()->markerLists[channel];
        for (MarkerNode* node = list.markerHead; node; node = node->next) markers.push_back(*node);
        return markers;
    }

    std::unique_ptr<SwdAnalyzer> analyzer;
    TestCapture capture;
    SwdWaveform wave;
};
