#include "analyzer_framework/analyzer_results.h"

#include <cstring>

#include "platform/platform.h"

struct NodeSlab {
    NodeSlab* next;
    uint32_t reserved;  // keeps the first node 8-byte aligned
};

// The host walks the lists while the worker appends, without a lock: a node is filled
// first and linked with a release store; tail, count and index follow in that order.
namespace {

template <typename T>
void Publish(T& field, T value) {
    __atomic_store_n(&field, value, __ATOMIC_RELEASE);
}

template <typename T>
T Acquire(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// Nodes come from slabs: one heap call per slab instead of per node keeps appending fast
// and a node's memory close to its own size. Slabs are freed only at destruction.
// Slabs stay below the size the C heap would map on its own, so that freed slabs serve
// the next results object without fresh pages.
constexpr size_t SlabBytes = 64 * 1024;
constexpr size_t NodeAlignment = 8;

static_assert(sizeof(NodeSlab) % NodeAlignment == 0);
static_assert(sizeof(FrameNode) % NodeAlignment == 0 && sizeof(MarkerNode) % NodeAlignment == 0 &&
              sizeof(IndexNode) % NodeAlignment == 0);

ResultsPrivate& PrivateOf(ResultsHostBlock* block) { return *reinterpret_cast<ResultsPrivate*>(block + 1); }

// Starts a new slab and takes the node from it. Out of line: the callers' usual case then
// needs no set-up for calls into the heap.
[[gnu::noinline]] void* AllocateNodeFromNewSlab(ResultsPrivate& own, size_t bytes) {
    // Not zero-filled: every node is written whole where it is made (a frame node's
    // reserved bytes included), and clearing 64 KiB per slab cost more than the nodes.
    auto* slab = static_cast<NodeSlab*>(platform::HeapAllocate(SlabBytes));
    if (slab == nullptr) return nullptr;
    slab->reserved = 0;
    slab->next = own.slabs;
    own.slabs = slab;
    own.slabCursor = reinterpret_cast<uint8_t*>(slab) + sizeof(NodeSlab) + bytes;
    own.slabEnd = reinterpret_cast<uint8_t*>(slab) + SlabBytes;
    return reinterpret_cast<uint8_t*>(slab) + sizeof(NodeSlab);
}

inline void* AllocateNode(ResultsHostBlock* block, size_t bytes) {
    ResultsPrivate& own = PrivateOf(block);
    uint8_t* node = own.slabCursor;
    if (node == nullptr || static_cast<size_t>(own.slabEnd - node) < bytes) return AllocateNodeFromNewSlab(own, bytes);
    own.slabCursor = node + bytes;
    return node;
}

// Also closes the slab, so that no inline path takes a node after a failure.
void SetOutOfMemory(ResultsHostBlock* block) {
    ResultsPrivate& own = PrivateOf(block);
    own.slabEnd = own.slabCursor;
    Publish(block->outOfMemory, 1u);
}

bool IsOutOfMemory(const ResultsHostBlock* block) {
    return __atomic_load_n(&block->outOfMemory, __ATOMIC_RELAXED) != 0;
}

// Links a new index node behind tail (or as head); the private tail makes it constant time.
bool AppendIndex(ResultsHostBlock* block, IndexNode*& head, IndexNode*& tail, void* target) {
    auto* node = static_cast<IndexNode*>(AllocateNode(block, sizeof(IndexNode)));
    if (node == nullptr) {
        SetOutOfMemory(block);
        return false;
    }
    node->target = target;
    node->next = nullptr;
    if (tail == nullptr) {
        Publish(head, node);
    } else {
        Publish(tail->next, node);
    }
    tail = node;
    return true;
}

bool IsVisible(const FrameNode* node) { return __atomic_load_n(&node->visible, __ATOMIC_RELAXED) != 0; }

// Finds the counting frame with exactly `index` counting frames before it, continuing from
// a stored place when it lies at or before the index. Stores the place reached.
FrameNode* FindFrame(ResultsHostBlock* block, uint64_t index, bool visibleOnly, FrameNode*& placeNode,
                     uint32_t& placeCount) {
    // No 32-bit process holds 2^32 frames: such an index is always past the end.
    if (index > 0xFFFFFFFFull) return nullptr;
    FrameNode* node;
    uint32_t count;
    if (index == 0 || index < placeCount || placeNode == nullptr) {
        node = Acquire(block->frameHead);
        count = 0;
    } else {
        node = placeNode;
        count = placeCount;
    }
    while (node != nullptr) {
        if (!visibleOnly || IsVisible(node)) {
            if (count == index) break;
            ++count;
        }
        node = Acquire(node->next);
    }
    placeNode = node;
    placeCount = count;
    return node;
}

}  // namespace

AnalyzerResults::AnalyzerResults()
    : block_(static_cast<ResultsHostBlock*>(
          platform::HeapAllocateZeroed(sizeof(ResultsHostBlock) + sizeof(ResultsPrivate)))) {
    if (block_ == nullptr) return;
    // Zero-filled already: heads, counts, lookup places (frameHead, null) and the private part.
    for (uint32_t& slot : block_->bubbleChannels) slot = 255;
}

AnalyzerResults::~AnalyzerResults() {
    if (block_ == nullptr) return;
    NodeSlab* slab = PrivateOf(block_).slabs;
    while (slab != nullptr) {
        NodeSlab* next = slab->next;
        platform::HeapFree(slab);
        slab = next;
    }
    platform::HeapFree(block_);
    block_ = nullptr;
}

uint64_t AnalyzerResults::AppendFrame(const ResultFrame& frame) {
    ResultsHostBlock* block = block_;
    if (block == nullptr || IsOutOfMemory(block)) return 0;
    FrameNode* tail = block->frameTail;
    // Frames must end after the previous frame's start; the tail may be a hidden frame.
    if (tail != nullptr && frame.lastSample <= tail->frame.firstSample) return 0;

    auto* node = static_cast<FrameNode*>(AllocateNode(block, sizeof(FrameNode)));
    if (node == nullptr) {
        SetOutOfMemory(block);
        return 0;
    }
    std::memcpy(&node->frame, &frame, sizeof(ResultFrame));
    std::memset(node->reserved, 0, sizeof node->reserved);
    node->visible = 1;
    node->packetId = block->currentPacket;
    node->next = nullptr;
    node->prev = nullptr;

    if (tail == nullptr) {
        Publish(block->frameHead, node);
    } else {
        Publish(tail->next, node);
        node->prev = tail;
    }
    Publish(block->frameTail, node);
    uint32_t count = block->frameCount + 1;
    Publish(block->frameCount, count);

    if (count % IndexStep == 1) {
        AppendIndex(block, block->frameIndexHead, PrivateOf(block).frameIndexTail, node);
    }
    return 0;
}

uint64_t AnalyzerResults::ClosePacket() {
    if (block_ != nullptr) Publish(block_->currentPacket, block_->currentPacket + 1);
    return 0;
}

void AnalyzerResults::DiscardPacket() {
    ResultsHostBlock* block = block_;
    if (block == nullptr || IsOutOfMemory(block)) return;
    const uint32_t packet = block->currentPacket;
    uint32_t count = block->frameCount;
    // A packet's frames are a hidden run (earlier discards) followed by a visible run, so
    // the walk can stop at the first hidden one: repeated discards stay cheap.
    for (FrameNode* node = block->frameTail; node != nullptr && node->packetId == packet; node = node->prev) {
        if (node->visible == 0) break;
        __atomic_store_n(&node->visible, 0u, __ATOMIC_RELAXED);
        --count;
        Publish(block->frameCount, count);
    }
}

void AnalyzerResults::PlaceMarkerSlow(uint64_t sample, MarkerKind kind, uint32_t channelSlot) {
    ResultsHostBlock* block = block_;
    if (block == nullptr || IsOutOfMemory(block)) return;
    MarkerList& list = block->markerLists[channelSlot];
    MarkerNode* tail = list.markerTail;
    // Each channel's markers stay in strictly increasing sample order.
    if (tail != nullptr && tail->sample >= sample) return;

    auto* node = static_cast<MarkerNode*>(AllocateNode(block, sizeof(MarkerNode)));
    if (node == nullptr) {
        SetOutOfMemory(block);
        return;
    }
    node->sample = sample;
    node->kind = kind;
    node->next = nullptr;

    if (tail == nullptr) {
        Publish(list.markerHead, node);
    } else {
        Publish(tail->next, node);
    }
    Publish(list.markerTail, node);
    uint32_t count = list.markerCount + 1;
    Publish(list.markerCount, count);

    if (count % IndexStep == 1) {
        AppendIndex(block, list.indexHead, PrivateOf(block).markerIndexTails[channelSlot], node);
    }
}

void AnalyzerResults::ShowBubblesOn(const ChannelId& channel) {
    if (block_ == nullptr) return;
    const uint32_t index = channel.channelIndex;
    if (index >= ChannelSlots) return;
    for (uint32_t slot : block_->bubbleChannels) {
        if (slot == index) return;
    }
    for (uint32_t& slot : block_->bubbleChannels) {
        if (slot >= ChannelSlots) {
            slot = index;
            return;
        }
    }
}

uint64_t AnalyzerResults::FrameCount() const { return block_ == nullptr ? 0 : Acquire(block_->frameCount); }

ResultFrame AnalyzerResults::FrameAt(uint64_t frameIndex) {
    ResultFrame result{};
    ResultsHostBlock* block = block_;
    if (block == nullptr) return result;
    const uint32_t hid = block->hideDiscarded != 0 ? 1 : 0;
    ResultsPrivate& own = PrivateOf(block);
    if (own.frameLookupHid != hid) {
        // The host switched between counting all frames and visible ones: the stored
        // count means something else now.
        block->frameLookupNode = nullptr;
        block->frameLookupCount = 0;
        own.frameLookupHid = hid;
    }
    const FrameNode* node = FindFrame(block, frameIndex, hid != 0, block->frameLookupNode, block->frameLookupCount);
    if (node != nullptr) std::memcpy(&result, &node->frame, sizeof(ResultFrame));
    return result;
}

uint64_t AnalyzerResults::PacketOfFrame(uint64_t frameIndex) {
    ResultsHostBlock* block = block_;
    if (block == nullptr) return 0;
    const FrameNode* node = FindFrame(block, frameIndex, true, block->packetLookupNode, block->packetLookupCount);
    return node == nullptr ? 0 : node->packetId;
}

void AnalyzerResults::ClearResultText() {
    if (block_ != nullptr) block_->textCount = 0;
}

void AnalyzerResults::AddResultText(const char* p1, const char* p2, const char* p3, const char* p4, const char* p5,
                                    const char* p6) {
    ResultsHostBlock* block = block_;
    if (block == nullptr) return;
    char* area = block->textArea;

    // The new text goes right after the textCount texts already in the area.
    size_t place = 0;
    for (uint32_t n = 0; n < block->textCount; ++n) {
        while (place < TextAreaBytes && area[place] != '\0') ++place;
        if (place == TextAreaBytes) return;  // no room left (the area holds no more whole texts)
        ++place;
    }

    const char* pieces[] = {p1, p2, p3, p4, p5, p6};
    size_t lengths[6];
    size_t total = 0;
    for (size_t n = 0; n < 6; ++n) {
        size_t length = 0;
        if (pieces[n] != nullptr) {
            while (length < ResultPieceLimit && pieces[n][length] != '\0') ++length;
        }
        lengths[n] = length < ResultPieceLimit ? length : 0;  // a piece of 256 or more is left out
        total += lengths[n];
    }
    // A text that would not fit whole, with its zero byte, is left out: a cut number would
    // show a wrong value, and markerLists follow the area.
    if (total + 1 > TextAreaBytes - place) return;

    for (size_t n = 0; n < 6; ++n) {
        std::memcpy(area + place, pieces[n] == nullptr ? "" : pieces[n], lengths[n]);
        place += lengths[n];
    }
    area[place] = '\0';
    ++block->textCount;
}

bool AnalyzerResults::ExportProgress(uint64_t done, uint64_t total) {
    ResultsHostBlock* block = block_;
    if (block == nullptr) return false;
    block->exportDone = static_cast<uint32_t>(done);
    block->exportTotal = static_cast<uint32_t>(total);
    // Written by the host from another thread while the export runs.
    return __atomic_load_n(&block->cancelExport, __ATOMIC_RELAXED) != 0;
}
