// Shared value types of the analyzer framework and the plug-in contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "capacities.h"

static_assert(sizeof(void*) == 4, "the analyzer plug-ins are built for 32-bit x86 only");

enum class Level : uint32_t { Low = 0, High = 1 };

// Display base chosen by the host; other values render as an empty text.
enum class NumberBase : uint32_t { Binary = 0, Decimal = 1, Hex = 2, Ascii = 3 };

enum BitOrder : int32_t { MostSignificantFirst = 0, LeastSignificantFirst = 1 };

// Glyph codes the host draws at a sample of a channel.
using MarkerKind = uint32_t;
constexpr MarkerKind MarkerTapStateChange = 0;  // TMS at a TAP state change
constexpr MarkerKind MarkerClockRise = 4;       // a TCK rising edge
constexpr MarkerKind MarkerGlitch = 7;          // a skipped glitch
constexpr MarkerKind MarkerOne = 10;            // a bit read as 1, or a data line high
constexpr MarkerKind MarkerZero = 11;           // a bit read as 0, or a data line low

// Sample value that rewinds cursors (-16 as a signed number).
constexpr uint64_t RewindSample = 0xFFFFFFFFFFFFFFF0ull;

constexpr uint8_t FlagError = 0x80;

// Names one capture channel. deviceId is copied but never compared; channelIndex 0..15
// names a channel, 16 or more means none. Bytes 12..15 are neither copied nor compared.
struct alignas(8) ChannelId {
    uint64_t deviceId;
    uint32_t channelIndex;
    uint32_t unused;

    constexpr ChannelId() : deviceId(0), channelIndex(0), unused(0) {}
    constexpr ChannelId(uint64_t device, uint32_t index) : deviceId(device), channelIndex(index), unused(0) {}
    constexpr ChannelId(const ChannelId& other)
        : deviceId(other.deviceId), channelIndex(other.channelIndex), unused(0) {}
    constexpr ChannelId& operator=(const ChannelId& other) {
        deviceId = other.deviceId;
        channelIndex = other.channelIndex;
        return *this;
    }
};
static_assert(sizeof(ChannelId) == 16);
static_assert(offsetof(ChannelId, deviceId) == 0);
static_assert(offsetof(ChannelId, channelIndex) == 8);

constexpr ChannelId NoChannel{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFu};

constexpr uint32_t CanonicalChannelIndex(uint32_t index) { return index < ChannelSlots ? index : 0xFFFFFFFFu; }
constexpr bool operator==(const ChannelId& a, const ChannelId& b) {
    return CanonicalChannelIndex(a.channelIndex) == CanonicalChannelIndex(b.channelIndex);
}
constexpr bool operator!=(const ChannelId& a, const ChannelId& b) { return !(a == b); }

// Slot 0 of every class in the slot tables: one table entry that behaves like the
// platform compiler's deleting destructor (bit 0 of flags set: free the memory too).
// A virtual C++ destructor would take two entries under g++ and shift every later slot.
#define ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(Class)                \
    void* DeletingDestructor(uint32_t flags) override {              \
        this->Class::~Class();                                       \
        if (flags & 1u) ::operator delete(static_cast<void*>(this)); \
        return this;                                                 \
    }
