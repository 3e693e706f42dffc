// Reads one channel's run store edge by edge for a decoder (worker thread only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_store.h"
#include "types.h"

#pragma pack(push, 4)

struct CursorState {
    RunStoreHeader* header;
    uint8_t reserved0[12];
    uint32_t runIndex;
    uint8_t reserved1[4];
    uint32_t runOffset;
    uint8_t reserved2[4];
    uint32_t trackPulses;
    uint8_t reserved3[4];
    uint64_t shortestPulse;
    uint64_t position;
    uint8_t reserved4[8];
    uint64_t pulseLength;
    uint8_t reserved5[24];
};
static_assert(sizeof(CursorState) == 96);
static_assert(offsetof(CursorState, header) == 0);
static_assert(offsetof(CursorState, runIndex) == 16);
static_assert(offsetof(CursorState, runOffset) == 24);
static_assert(offsetof(CursorState, trackPulses) == 32);
static_assert(offsetof(CursorState, shortestPulse) == 40);
static_assert(offsetof(CursorState, position) == 48);
static_assert(offsetof(CursorState, pulseLength) == 64);

#pragma pack(pop)

class ChannelCursor {
public:
    // A cursor at position 0 over the header; null when memory runs out.
    static ChannelCursor* Create(RunStoreHeader* header);
    static void Destroy(ChannelCursor* cursor);

    uint64_t Position() const;
    ::Level Level() const;
    uint32_t MoveTo(uint64_t sample);
    void SkipToNextEdge();
    uint64_t NextEdgeAt() const;
    bool EdgeWithin(uint32_t samples) const;
    bool EdgeBefore(uint64_t sample) const;

    CursorState* State() const { return state_; }

private:
    explicit ChannelCursor(CursorState* state) : state_(state) {}
    ~ChannelCursor() = default;

    CursorState* state_;
};
static_assert(sizeof(ChannelCursor) == 4);
