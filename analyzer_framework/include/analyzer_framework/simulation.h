// Simulation primitives: simulated channels written in the run-store format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_store.h"
#include "types.h"

#pragma pack(push, 4)

// The fields before reserved0 take 16 bytes and the 48 reserved ones bring store to byte 64; any
// change in size must be made up in the reserved arrays.
struct SimChannelBlock {
    ChannelId* channel;  // null until Attach
    uint32_t sampleRate;
    uint32_t initialLevel;
    uint32_t currentLevel;  // 0 or 1
    uint8_t reserved0[48];
    // The same header type that an Analyzer hands to its cursors, so simulated and captured
    // samples are read alike.
    RunStoreHeader* store;
    uint8_t reserved1[188];
};
static_assert(sizeof(SimChannelBlock) == 256);
static_assert(offsetof(SimChannelBlock, channel) == 0);
static_assert(offsetof(SimChannelBlock, sampleRate) == 4);
static_assert(offsetof(SimChannelBlock, initialLevel) == 8);
static_assert(offsetof(SimChannelBlock, currentLevel) == 12);
static_assert(offsetof(SimChannelBlock, store) == 64);

#pragma pack(pop)

// One word: the address of its SimChannelBlock (null before it is created).
class SimChannel {
public:
    SimChannel();
    ~SimChannel();
    SimChannel(const SimChannel&) = delete;
    SimChannel& operator=(const SimChannel&) = delete;

    void Attach(const ChannelId& channel);
    void SetSimRate(uint32_t sampleRate);
    void SetInitialLevel(uint32_t level);
    void LevelTo(uint32_t level);
    void Toggle();
    void Hold(uint32_t samples);
    uint32_t Level() const;
    int64_t Position() const;

    SimChannelBlock* Block() const { return block_; }

private:
    friend class SimChannelGroup;
    SimChannelBlock* block_;
};
// The group block keeps its channel objects as plain block pointers, which works only while a
// SimChannel is exactly one pointer wide, with no virtual methods or further fields.
static_assert(sizeof(SimChannel) == 4);

#pragma pack(push, 4)
// SimGroupSlots is 32 here: 32 pointers of 4 bytes fill 128 bytes, a second array the next 128,
// and 384 reserved bytes complete the 640.
struct SimChannelGroupBlock {
    SimChannel* slots[SimGroupSlots];         // object i when slot i is in use, else null
    SimChannelBlock* objects[SimGroupSlots];  // the 32 one-word SimChannel objects
    uint8_t reserved[384];
};
static_assert(sizeof(SimChannelGroupBlock) == 640);
static_assert(offsetof(SimChannelGroupBlock, slots) == 0);
static_assert(offsetof(SimChannelGroupBlock, objects) == 128);
#pragma pack(pop)

class SimChannelGroup {
public:
    SimChannelGroup();
    ~SimChannelGroup();
    SimChannelGroup(const SimChannelGroup&) = delete;
    SimChannelGroup& operator=(const SimChannelGroup&) = delete;

    SimChannel* AddSimChannel(const ChannelId& channel, uint32_t sampleRate, uint32_t initialLevel);
    void Hold(uint32_t samples);
    // Byte 128 is the start of the objects array, so the result is a run of adjacent one-word
    // channels, not the table of pointers in slots.
    SimChannel* ChannelList() const;  // block byte 128
    uint32_t ChannelCount() const;
    void Clear();

    SimChannelGroupBlock* Block() const { return block_; }

private:
    SimChannelGroupBlock* block_;
};

// Both rates start at zero, so SetRates has to come before either conversion. The target is kept
// as a whole number of hertz although it is passed as a double, so a fraction of a hertz is not
// kept.
class SimClock {
public:
    void SetRates(double targetHz, uint32_t sampleRate);
    uint32_t SamplesForPeriods(double periods) const;
    uint32_t SamplesForSeconds(double seconds) const;

private:
    double sampleRate_ = 0.0;
    uint32_t targetHz_ = 0;
};

// Hands out the bits of one value one call at a time. The position is kept in the object, so a
// second pass over the value needs a new BitSource.
class BitSource {
public:
    BitSource(uint64_t value, uint32_t order, uint32_t bitCount);
    uint32_t NextBit();

private:
    uint64_t value_;
    uint32_t order_;
    uint32_t nextIndex_;
    uint32_t bitCount_;
};

uint64_t MapSimulationTarget(uint64_t requestedSample, uint32_t hostSampleRate, uint32_t simulationSampleRate);
