/*
 * Folds the frames and markers of a results block into one 64-bit hash and counts the nodes on the
 * way. DigestOf walks the frame list, then the marker list of each channel slot, and feeds the
 * fields one by one to Fnv, whose state depends on the order. Adding, dropping or reordering a
 * field therefore changes the digest of an unchanged decode.
 */
#include "results_digest.h"

#include <cstdio>
#include <cstring>

namespace {

// A 64-bit mix per field (FNV-1a on bytes was most of the bench's own time on 30M markers).
class Fnv {
public:
    template <typename T>
    void Add(const T& value) {
        uint64_t word = 0;
        static_assert(sizeof(T) <= sizeof word);
        std::memcpy(&word, &value, sizeof(T));
        hash_ = (hash_ ^ word) * 0x100000001B3ull;
        // The multiplication carries bits only upward; this brings high bits back down.
        hash_ ^= hash_ >> 29;
    }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace

std::string ResultsDigest::Text() const {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

ResultsDigest DigestOf(const ResultsHostBlock& block) {
    ResultsDigest digest;
    Fnv fnv;
    for (const FrameNode* node = block.frameHead; node != nullptr; node = node->next) {
        const ResultFrame& f = node->frame;
        fnv.Add(f.firstSample);
        fnv.Add(f.lastSample);
        fnv.Add(f.value1);
        fnv.Add(f.value2);
        fnv.Add(f.kind);
        fnv.Add(f.flags);
        fnv.Add(node->visible);
        fnv.Add(node->packetId);
        ++digest.frames;
    }
    fnv.Add(block.frameCount);
    for (uint32_t channel = 0; channel < ChannelSlots; ++channel) {
        const MarkerList& list = block.markerLists[channel];
        // Channel and count separate the lists, so the same marker on another channel changes what
        // is hashed.
        fnv.Add(channel);
        fnv.Add(list.markerCount);
        for (const MarkerNode* node = list.markerHead; node != nullptr; node = node->next) {
            fnv.Add(node->sample);
            fnv.Add(node->kind);
            ++digest.markers;
        }
    }
    digest.hash = fnv.Value();
    return digest;
}
