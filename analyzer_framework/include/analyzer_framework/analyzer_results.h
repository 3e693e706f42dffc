// The results store: frames, packets, markers and result texts in the host-readable block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

#pragma pack(push, 1)
struct ResultFrame {
    int64_t firstSample;
    int64_t lastSample;  // inclusive
    uint64_t value1;
    uint64_t value2;
    uint8_t kind;
    uint8_t flags;  // FlagError 0x80; other bits belong to the analyzer
};
#pragma pack(pop)
static_assert(sizeof(ResultFrame) == 34);
static_assert(offsetof(ResultFrame, firstSample) == 0);
static_assert(offsetof(ResultFrame, lastSample) == 8);
static_assert(offsetof(ResultFrame, value1) == 16);
static_assert(offsetof(ResultFrame, value2) == 24);
static_assert(offsetof(ResultFrame, kind) == 32);
static_assert(offsetof(ResultFrame, flags) == 33);

#pragma pack(push, 4)

struct FrameNode {
    ResultFrame frame;
    uint8_t reserved[6];
    uint32_t visible;
    uint32_t packetId;
    FrameNode* next;
    FrameNode* prev;
};
static_assert(sizeof(FrameNode) == 56);
static_assert(offsetof(FrameNode, frame) == 0);
static_assert(offsetof(FrameNode, visible) == 40);
static_assert(offsetof(FrameNode, packetId) == 44);
static_assert(offsetof(FrameNode, next) == 48);
static_assert(offsetof(FrameNode, prev) == 52);

struct MarkerNode {
    uint64_t sample;
    uint32_t kind;
    MarkerNode* next;
};
static_assert(sizeof(MarkerNode) == 16);
static_assert(offsetof(MarkerNode, sample) == 0);
static_assert(offsetof(MarkerNode, kind) == 8);
static_assert(offsetof(MarkerNode, next) == 12);

struct IndexNode {
    void* target;  // a FrameNode or a MarkerNode
    IndexNode* next;
};
static_assert(sizeof(IndexNode) == 8);
static_assert(offsetof(IndexNode, target) == 0);
static_assert(offsetof(IndexNode, next) == 4);

struct MarkerList {
    IndexNode* indexHead;
    uint32_t markerCount;
    MarkerNode* markerHead;
    MarkerNode* markerTail;
    uint32_t reserved0[2];
    uint8_t reserved1[8];
};
static_assert(sizeof(MarkerList) == 32);
static_assert(offsetof(MarkerList, indexHead) == 0);
static_assert(offsetof(MarkerList, markerCount) == 4);
static_assert(offsetof(MarkerList, markerHead) == 8);
static_assert(offsetof(MarkerList, markerTail) == 12);
static_assert(offsetof(MarkerList, reserved0) == 16);

struct ResultsHostBlock {
    FrameNode* frameHead;
    FrameNode* frameTail;
    uint32_t hideDiscarded;  // host only
    uint32_t reserved0;
    uint32_t currentPacket;
    uint32_t frameCount;  // visible frames
    IndexNode* frameIndexHead;
    FrameNode* frameLookupNode;
    uint32_t frameLookupCount;
    FrameNode* packetLookupNode;
    uint32_t packetLookupCount;
    uint32_t reserved1;
    uint32_t cancelExport;  // host only
    uint8_t reserved2[12];
    uint32_t exportTotal;
    uint32_t reserved3;
    uint32_t exportDone;
    uint32_t reserved4;
    uint32_t textCount;
    uint32_t reserved5;
    uint32_t outOfMemory;
    uint32_t reserved6;
    uint32_t bubbleChannels[BubbleChannelSlots];
    uint8_t reserved7[16];
    char textArea[TextAreaBytes];
    MarkerList markerLists[ChannelSlots];
    uint8_t reserved8[256];
};
static_assert(sizeof(ResultsHostBlock) == 2560);
static_assert(offsetof(ResultsHostBlock, frameHead) == 0);
static_assert(offsetof(ResultsHostBlock, frameTail) == 4);
static_assert(offsetof(ResultsHostBlock, hideDiscarded) == 8);
static_assert(offsetof(ResultsHostBlock, currentPacket) == 16);
static_assert(offsetof(ResultsHostBlock, frameCount) == 20);
static_assert(offsetof(ResultsHostBlock, frameIndexHead) == 24);
static_assert(offsetof(ResultsHostBlock, frameLookupNode) == 28);
static_assert(offsetof(ResultsHostBlock, frameLookupCount) == 32);
static_assert(offsetof(ResultsHostBlock, packetLookupNode) == 36);
static_assert(offsetof(ResultsHostBlock, packetLookupCount) == 40);
static_assert(offsetof(ResultsHostBlock, cancelExport) == 48);
static_assert(offsetof(ResultsHostBlock, exportTotal) == 64);
static_assert(offsetof(ResultsHostBlock, exportDone) == 72);
static_assert(offsetof(ResultsHostBlock, textCount) == 80);
static_assert(offsetof(ResultsHostBlock, outOfMemory) == 88);
static_assert(offsetof(ResultsHostBlock, bubbleChannels) == 96);
static_assert(offsetof(ResultsHostBlock, textArea) == 128);
static_assert(offsetof(ResultsHostBlock, markerLists) == 1792);

#pragma pack(pop)

// The framework's own bookkeeping, kept behind the 2560 bytes the host reads, in the same
// allocation. Nodes are carved from slabs between slabCursor and slabEnd; running out of
// memory closes that gap, so that the inline marker path needs no check of its own.
struct NodeSlab;
struct ResultsPrivate {
    NodeSlab* slabs;
    uint8_t* slabCursor;
    uint8_t* slabEnd;
    IndexNode* frameIndexTail;
    IndexNode* markerIndexTails[ChannelSlots];
    // hideDiscarded as it was when frameLookupNode was stored: the stored count is only
    // valid for the same way of counting.
    uint32_t frameLookupHid;
};

// Slots 0..5; 1..5 are pure and filled in by the analyzers' results classes.
class AnalyzerResults {
public:
    AnalyzerResults();

    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 0, host or worker thread
    virtual void BuildBubbleText(uint64_t frameIndex, const ChannelId& channel,
                                 NumberBase base) = 0;                                        // slot 1, host thread
    virtual void ExportToFile(const char* path, NumberBase base, uint32_t exportTypeId) = 0;  // slot 2, host thread
    virtual void BuildFrameTableText(uint64_t frameIndex, NumberBase base) = 0;               // slot 3, host thread
    virtual void BuildPacketTableText(uint64_t packetId, NumberBase base) = 0;                // slot 4, host thread
    virtual void BuildTransactionTableText(uint64_t id, NumberBase base) = 0;                 // slot 5, host thread

    ResultsHostBlock* HostBlock() const { return block_; }
    bool IsUsable() const { return block_ != nullptr; }

    // Worker thread.
    uint64_t AppendFrame(const ResultFrame& frame);
    uint64_t ClosePacket();
    void DiscardPacket();
    // Inline for the decoders' clock loops: the usual marker (room in the slab, no index
    // node due, later than the tail) is a few stores; the rest goes out of line.
    [[gnu::always_inline]] void PlaceMarker(uint64_t sample, MarkerKind kind, const ChannelId& channel) {
        ResultsHostBlock* block = block_;
        if (block == nullptr) return;
        MarkerList& list = block->markerLists[channel.channelIndex % ChannelSlots];
        ResultsPrivate& own = *reinterpret_cast<ResultsPrivate*>(block + 1);
        MarkerNode* tail = list.markerTail;
        auto* node = reinterpret_cast<MarkerNode*>(own.slabCursor);
        const uint32_t count = list.markerCount + 1;
        if (tail == nullptr || tail->sample >= sample || count % IndexStep == 1 ||
            static_cast<size_t>(own.slabEnd - own.slabCursor) < sizeof(MarkerNode)) {
            PlaceMarkerSlow(sample, kind, channel.channelIndex % ChannelSlots);
            return;
        }
        own.slabCursor += sizeof(MarkerNode);
        node->sample = sample;
        node->kind = kind;
        node->next = nullptr;
        __atomic_store_n(&tail->next, node, __ATOMIC_RELEASE);
        __atomic_store_n(&list.markerTail, node, __ATOMIC_RELEASE);
        __atomic_store_n(&list.markerCount, count, __ATOMIC_RELEASE);
    }
    void CommitFrames() {}

    // Called by the analyzer when it binds the results object.
    void ShowBubblesOn(const ChannelId& channel);

    // Host threads (text and export slots).
    uint64_t FrameCount() const;
    // The frame at that index among the frames that count; all zero past the last.
    ResultFrame FrameAt(uint64_t frameIndex);
    uint64_t PacketOfFrame(uint64_t frameIndex);
    void ClearResultText();
    void AddResultText(const char* p1, const char* p2 = nullptr, const char* p3 = nullptr, const char* p4 = nullptr,
                       const char* p5 = nullptr, const char* p6 = nullptr);
    bool ExportProgress(uint64_t done, uint64_t total);

protected:
    ~AnalyzerResults();

private:
    void PlaceMarkerSlow(uint64_t sample, MarkerKind kind, uint32_t channelSlot);

    ResultsHostBlock* block_;
};
static_assert(sizeof(AnalyzerResults) == 8);
