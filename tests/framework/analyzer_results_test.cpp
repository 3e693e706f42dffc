/*
 * Drives a results store through its public calls and checks the answers together with the raw
 * host block that those calls fill. Each test starts from a fresh StoreOnly, appends frames,
 * markers or texts, and then walks the block's linked lists or compares its bytes. The small
 * helpers flatten those lists into vectors, so that order, length and node identity can be
 * compared at once. Tests also write the fields that belong to the host, hideDiscarded and
 * cancelExport, directly into the block before the call that reads them.
 */
#include <analyzer_framework/analyzer_results.h>

#include <gtest/gtest.h>

#include "support/store_only_results.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// value2 and flags are derived from value1 and kind, so a store that mixes up or loses a field
// shows in a comparison. Even with the defaults the frame is not all zero: value2 is all ones and
// flags is 0x80, which tells it apart from the empty frame of a failed lookup.
ResultFrame Frame(int64_t first, int64_t last, uint64_t value1 = 0, uint8_t kind = 0) {
    ResultFrame frame{};
    frame.firstSample = first;
    frame.lastSample = last;
    frame.value1 = value1;
    frame.value2 = ~value1;
    frame.kind = kind;
    frame.flags = static_cast<uint8_t>(kind ^ 0x80);
    return frame;
}

// Follows next from the head, so discarded frames are included. The vector is a snapshot of
// pointers into the store: call it again after appending, and do not use it once the store is
// gone.
std::vector<const FrameNode*> FrameNodes(const ResultsHostBlock& block) {
    std::vector<const FrameNode*> nodes;
    for (const FrameNode* node = block.frameHead; node != nullptr; node = node->next) nodes.push_back(node);
    return nodes;
}

// Indexes markerLists directly, without the reduction to 16 channels that PlaceMarker applies, so
// the caller has to pass the list number itself.
std::vector<uint64_t> MarkerSamples(const ResultsHostBlock& block, uint32_t channel) {
    std::vector<uint64_t> samples;
    for (const MarkerNode* node = block.markerLists[channel].markerHead; node != nullptr; node = node->next) {
        samples.push_back(node->sample);
    }
    return samples;
}

// Targets are returned as untyped pointers, which lets one helper serve both the frame index and
// the marker indexes.
std::vector<const void*> IndexTargets(const IndexNode* head) {
    std::vector<const void*> targets;
    for (const IndexNode* node = head; node != nullptr; node = node->next) targets.push_back(node->target);
    return targets;
}

// Compares the whole object representation, so fields that a test does not name count as well.
bool SameFrame(const ResultFrame& a, const ResultFrame& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The texts the host reads: textCount zero-terminated texts from the start of textArea.
std::vector<std::string> Texts(const ResultsHostBlock& block) {
    std::vector<std::string> texts;
    const char* text = block.textArea;
    for (uint32_t n = 0; n < block.textCount; ++n) {
        texts.emplace_back(text);
        // Steps over the text and its zero byte: after "abcd" the next text starts 5 bytes further
        // on. An empty text still advances by one.
        text += texts.back().size() + 1;
    }
    return texts;
}

TEST(AnalyzerResultsTest, ANewStoreIsZeroExceptItsBubbleSlots) {
    StoreOnly results;
    ASSERT_TRUE(results.IsUsable());
    const ResultsHostBlock& block = *results.HostBlock();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    for (size_t n = 0; n < sizeof block; ++n) {
        // The bubble slots are left out of the zero check because a free slot holds 255; they are
        // checked one by one below.
        const bool inBubbles = n >= offsetof(ResultsHostBlock, bubbleChannels) &&
                               n < offsetof(ResultsHostBlock, bubbleChannels) + sizeof block.bubbleChannels;
        if (!inBubbles) {
            ASSERT_EQ(bytes[n], 0) << "byte " << n;
        }
    }
    for (uint32_t slot : block.bubbleChannels) EXPECT_EQ(slot, 255u);
    EXPECT_EQ(block.frameLookupNode, nullptr);
    EXPECT_EQ(block.packetLookupNode, nullptr);
    EXPECT_EQ(results.FrameCount(), 0u);
    // A missing frame reads as packet 0, which is also the number of the first real packet, so the
    // result alone does not tell the two apart.
    EXPECT_EQ(results.PacketOfFrame(0), 0u);
    EXPECT_TRUE(SameFrame(results.FrameAt(0), ResultFrame{}));
}

// The end of a new frame is compared with the start of the tail, not with its end. Overlapping
// frames are therefore accepted, and so is a frame that starts before the tail does.
TEST(AnalyzerResultsTest, AFrameMustEndAfterTheStartOfTheTailEvenAHiddenOne) {
    StoreOnly results;
    const ResultsHostBlock& block = *results.HostBlock();
    EXPECT_EQ(results.AppendFrame(Frame(10, 20, 1)), 0u);
    results.AppendFrame(Frame(15, 30, 2));  // 30 > 10: kept
    results.AppendFrame(Frame(0, 15, 3));   // 15 is not above 15: refused
    results.AppendFrame(Frame(-5, 14, 4));  // refused
    ASSERT_EQ(results.FrameCount(), 2u);
    auto nodes = FrameNodes(block);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->frame.value1, 1u);
    EXPECT_EQ(nodes[1]->frame.value1, 2u);
    // The refused frames must leave no trace: the tail and the prev links still describe just the
    // two accepted nodes.
    EXPECT_EQ(block.frameTail, nodes[1]);
    EXPECT_EQ(nodes[0]->prev, nullptr);
    EXPECT_EQ(nodes[1]->prev, nodes[0]);

    results.ClosePacket();
    results.AppendFrame(Frame(100, 200, 5));
    results.DiscardPacket();
    results.AppendFrame(Frame(50, 100, 6));  // 100 is not above the hidden tail's 100: refused
    results.AppendFrame(Frame(50, 101, 7));  // kept
    nodes = FrameNodes(block);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[3]->frame.value1, 7u);
    // Four nodes are linked, but the one with value1 5 was discarded and no longer counts.
    EXPECT_EQ(results.FrameCount(), 3u);
}

TEST(AnalyzerResultsTest, StoredFramesKeepEveryByteAndTheirPacket) {
    StoreOnly results;
    // A negative start and values that fill the high bytes would expose a field that is narrowed
    // or loses its sign on the way into the node.
    ResultFrame frame = Frame(-7, 0x123456789ABCll, 0xFEDCBA9876543210ull, 0x42);
    frame.value2 = 0x0102030405060708ull;
    results.ClosePacket();
    // Closing a packet without frames still uses up a number, so after two closings the frame
    // lands in packet 2.
    results.ClosePacket();
    results.AppendFrame(frame);
    const FrameNode* node = results.HostBlock()->frameHead;
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(SameFrame(node->frame, frame));
    EXPECT_EQ(node->visible, 1u);
    EXPECT_EQ(node->packetId, 2u);
    EXPECT_EQ(node->next, nullptr);
    EXPECT_TRUE(SameFrame(results.FrameAt(0), frame));
    EXPECT_EQ(results.PacketOfFrame(0), 2u);
}

TEST(AnalyzerResultsTest, DiscardHidesOnlyTheCurrentPacketAndCountsEachFrameOnce) {
    StoreOnly results;
    const ResultsHostBlock& block = *results.HostBlock();
    int64_t at = 0;
    // Gives each frame its own samples, (0, 1), (2, 3) and so on, so that the ordering rule for
    // appended frames refuses none of them.
    auto add = [&] {
        results.AppendFrame(Frame(at, at + 1));
        at += 2;
    };

    add();
    add();
    add();
    results.DiscardPacket();
    EXPECT_EQ(block.frameCount, 0u);
    add();
    add();
    // The walk back through packet 0 meets the three frames hidden earlier as well; only the two
    // that are still visible may be subtracted, 2 - 2 = 0.
    results.DiscardPacket();
    EXPECT_EQ(block.frameCount, 0u);  // not below zero: the first three stay counted out
    add();
    // The return value is the number of the packet just closed, while currentPacket already names
    // the next one.
    EXPECT_EQ(results.ClosePacket(), 0u);
    EXPECT_EQ(block.frameCount, 1u);
    EXPECT_EQ(block.currentPacket, 1u);

    auto nodes = FrameNodes(block);
    ASSERT_EQ(nodes.size(), 6u);  // hidden nodes stay in the list
    const uint32_t visible[] = {0, 0, 0, 0, 0, 1};
    for (size_t n = 0; n < nodes.size(); ++n) {
        EXPECT_EQ(nodes[n]->visible, visible[n]) << n;
        EXPECT_EQ(nodes[n]->packetId, 0u) << n;
    }

    // A discard in packet 1 stops at the frames of packet 0.
    add();
    add();
    // The count goes from 3 back to 1: the two frames of packet 1 are hidden and the last frame of
    // packet 0 stays.
    results.DiscardPacket();
    EXPECT_EQ(block.frameCount, 1u);
    EXPECT_EQ(FrameNodes(block)[5]->visible, 1u);
    results.DiscardPacket();  // nothing left to hide
    EXPECT_EQ(block.frameCount, 1u);
}

// Frames [A visible, B hidden, C visible] in packets 0, 1, 2.
void AddVisibleHiddenVisible(AnalyzerResults& results) {
    results.AppendFrame(Frame(0, 1, 0xA));
    results.ClosePacket();
    results.AppendFrame(Frame(2, 3, 0xB));
    results.DiscardPacket();
    // The packet is closed although its only frame is hidden, so number 1 is used up and the next
    // frame gets packet 2.
    results.ClosePacket();
    results.AppendFrame(Frame(4, 5, 0xC));
}

TEST(AnalyzerResultsTest, FrameAtCountsHiddenFramesOnlyWhenTheHostShowsThem) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    AddVisibleHiddenVisible(results);

    struct Lookup {
        // With 0 every frame has an index, so index 1 is B; with 1 the hidden B is skipped and
        // index 1 is C.
        uint32_t hideDiscarded;
        uint64_t index;
        uint64_t value1;  // 0: past the last counting frame, an all-zero frame
    };
    // Mixed order on purpose: lookups continue from the last place or restart from the head,
    // and a change of hideDiscarded must not reuse a place counted the other way.
    const Lookup lookups[] = {
        {0, 0, 0xA},        {0, 1, 0xB},
        {0, 2, 0xC},        {0, 3, 0},
        {0, 2, 0xC},        {1, 2, 0},
        {1, 1, 0xC},        {1, 0, 0xA},
        {1, 1, 0xC},        {0, 1, 0xB},
        {1, 1, 0xC},        {0, 2, 0xC},
        {0, 1ull << 32, 0}, {0, 0xFFFFFFFFFFFFFFFFull, 0},
        {1, 0, 0xA},
    };
    for (const Lookup& lookup : lookups) {
        // Set before every lookup, as the host may switch the display between two reads while the
        // store still remembers its last place.
        block.hideDiscarded = lookup.hideDiscarded;
        const ResultFrame frame = results.FrameAt(lookup.index);
        // Names the table row in a failure message. The rows with an index of 2^32 or more matter
        // here: cut to 32 bits, 2^32 would become 0 and wrongly find A.
        SCOPED_TRACE("hide " + std::to_string(lookup.hideDiscarded) + " index " + std::to_string(lookup.index));
        // Zero can stand for "no frame" because the three stored frames have nonzero values.
        if (lookup.value1 == 0) {
            EXPECT_TRUE(SameFrame(frame, ResultFrame{}));
        } else {
            EXPECT_EQ(frame.value1, lookup.value1);
            EXPECT_EQ(frame.value2, ~lookup.value1);
        }
    }

    // PacketOfFrame counts visible frames only, whatever hideDiscarded holds.
    for (uint32_t hide : {0u, 1u}) {
        block.hideDiscarded = hide;
        // Visible frame 1 is C, in packet 2. The same question is asked again after a step back
        // and after a read past the end, so neither may leave a stale place behind.
        EXPECT_EQ(results.PacketOfFrame(1), 2u);
        EXPECT_EQ(results.PacketOfFrame(0), 0u);
        EXPECT_EQ(results.PacketOfFrame(2), 0u);  // past the end
        EXPECT_EQ(results.PacketOfFrame(1), 2u);
    }
}

// Builds the expected answers in plain vectors next to the store, then compares them with lookups
// that jump forwards, backwards and past the end.
TEST(AnalyzerResultsTest, LookupsInAnyOrderMatchAPlainWalk) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    // 3000 frames; every third packet is discarded, so visible and all-frame indexes differ.
    std::vector<uint64_t> all, visible, visiblePackets;
    for (uint64_t n = 0; n < 3000; ++n) {
        results.AppendFrame(Frame(static_cast<int64_t>(2 * n), static_cast<int64_t>(2 * n + 1), n + 1));
        all.push_back(n + 1);
        // Every second frame ends a packet, so packet p holds frames 2p and 2p + 1. That makes
        // 1500 packets; 500 of them are discarded, starting with packet 0, and 2000 frames stay
        // visible.
        if (n % 2 == 1) {
            const uint64_t packet = block.currentPacket;
            if (packet % 3 == 0) {
                results.DiscardPacket();
            } else {
                // n is the odd index of the packet's second frame, and value1 is the index plus
                // one, so the pair holds n and n + 1. Packet 1, for example, has frames 2 and 3
                // with values 3 and 4.
                visible.insert(visible.end(), {n, n + 1});
                visiblePackets.insert(visiblePackets.end(), {packet, packet});
            }
            // Has to come after the discard, which acts on the packet that is still open.
            results.ClosePacket();
        }
    }
    ASSERT_EQ(results.FrameCount(), visible.size());

    // Covers a repeated index, single steps both ways, long jumps, and the two ends: 1999 is the
    // last visible frame and 2999 the last of all. 3000 is past the end in both modes.
    const uint64_t order[] = {0, 1, 2, 2, 1, 999, 1000, 1998, 1999, 2999, 3000, 5, 0, 1999, 1998, 1200, 1201, 1};
    for (uint32_t hide : {0u, 1u}) {
        block.hideDiscarded = hide;
        const std::vector<uint64_t>& expected = hide ? visible : all;
        for (uint64_t index : order) {
            const uint64_t want = index < expected.size() ? expected[index] : 0;
            EXPECT_EQ(results.FrameAt(index).value1, want) << "hide " << hide << " index " << index;
            // The expected packet does not depend on hide, because packets are looked up by
            // visible index in both modes; index 2999 therefore gives 0 even when every frame is
            // shown.
            const uint64_t packet = index < visiblePackets.size() ? visiblePackets[index] : 0;
            EXPECT_EQ(results.PacketOfFrame(index), packet) << "index " << index;
        }
    }
    // A forward read leaves the place where it stopped, for the next read to continue.
    block.hideDiscarded = 0;
    results.FrameAt(1500);
    EXPECT_EQ(block.frameLookupNode, FrameNodes(block)[1500]);
    EXPECT_EQ(block.frameLookupCount, 1500u);
    // Running off the end drops the remembered place, leaving the same null as in a new store.
    results.FrameAt(5000);
    EXPECT_EQ(block.frameLookupNode, nullptr);
}

TEST(AnalyzerResultsTest, FrameIndexNodesFollowTheCountOfVisibleFrames) {
    StoreOnly results;
    const ResultsHostBlock& block = *results.HostBlock();
    // An index node is added when the visible count becomes 1, 1025, 2049 and so on. 2048 frames
    // thus give two index nodes, and the very next frame brings the third.
    for (int64_t n = 0; n < 2048; ++n) results.AppendFrame(Frame(2 * n, 2 * n + 1));
    auto nodes = FrameNodes(block);
    EXPECT_EQ(IndexTargets(block.frameIndexHead), (std::vector<const void*>{nodes[0], nodes[1024]}));
    results.AppendFrame(Frame(5000, 5001));
    nodes = FrameNodes(block);
    EXPECT_EQ(IndexTargets(block.frameIndexHead), (std::vector<const void*>{nodes[0], nodes[1024], nodes[2048]}));

    // After a discard the count falls back, and the next frame that brings it to
    // 1 + a multiple of 1024 gets an index node again.
    StoreOnly other;
    const ResultsHostBlock& otherBlock = *other.HostBlock();
    other.AppendFrame(Frame(0, 1));
    other.AppendFrame(Frame(2, 3));
    other.DiscardPacket();
    other.AppendFrame(Frame(4, 5));
    nodes = FrameNodes(otherBlock);
    // The count runs 1, 2, 0 after the discard, then 1 again. The third frame gets an index node,
    // while the node for the first frame remains although that frame is now hidden.
    EXPECT_EQ(IndexTargets(otherBlock.frameIndexHead), (std::vector<const void*>{nodes[0], nodes[2]}));
}

TEST(AnalyzerResultsTest, MarkersGoToTheirChannelModulo16InStrictlyIncreasingOrder) {
    StoreOnly results;
    const ResultsHostBlock& block = *results.HostBlock();
    // The first argument of ChannelId plays no part in choosing the list: markers for (7, 2) and
    // (0, 18) meet in list 2, since 18 modulo 16 is 2.
    results.PlaceMarker(5, MarkerOne, ChannelId(7, 2));
    results.PlaceMarker(5, MarkerZero, ChannelId(7, 2));     // not later: refused
    results.PlaceMarker(3, MarkerZero, ChannelId(0, 18));    // channel 2's list; 3 < 5: refused
    results.PlaceMarker(9, MarkerGlitch, ChannelId(0, 18));  // channel 2's list
    // Order is kept per list, so sample 4 is accepted here although list 2 has already reached 9.
    results.PlaceMarker(4, MarkerClockRise, ChannelId(0, 3));
    results.PlaceMarker(1, MarkerTapStateChange, NoChannel);  // low four bits: channel 15
    // The largest sample number is an ordinary position, not a reserved value.
    results.PlaceMarker(0xFFFFFFFFFFFFFFFFull, MarkerOne, ChannelId(0, 2));

    EXPECT_EQ(MarkerSamples(block, 2), (std::vector<uint64_t>{5, 9, 0xFFFFFFFFFFFFFFFFull}));
    EXPECT_EQ(block.markerLists[2].markerCount, 3u);
    EXPECT_EQ(block.markerLists[2].markerHead->kind, MarkerOne);
    EXPECT_EQ(block.markerLists[2].markerHead->next->kind, MarkerGlitch);
    EXPECT_EQ(block.markerLists[2].markerTail->next, nullptr);
    EXPECT_EQ(MarkerSamples(block, 3), (std::vector<uint64_t>{4}));
    EXPECT_EQ(MarkerSamples(block, 15), (std::vector<uint64_t>{1}));
    for (uint32_t channel : {0u, 1u, 4u, 14u}) {
        EXPECT_EQ(block.markerLists[channel].markerHead, nullptr);
        EXPECT_EQ(block.markerLists[channel].markerCount, 0u);
    }
}

TEST(AnalyzerResultsTest, MarkerIndexNodesAreKeptPerChannel) {
    StoreOnly results;
    const ResultsHostBlock& block = *results.HostBlock();
    // Markers follow the same spacing as frames, one index node per 1024 entries: 2049 markers
    // need three. The 1024 markers on channel 9 stop just short of a second one.
    for (uint64_t n = 0; n < 2049; ++n) results.PlaceMarker(n * 3, MarkerOne, ChannelId(0, 6));
    for (uint64_t n = 0; n < 1024; ++n) results.PlaceMarker(n, MarkerZero, ChannelId(0, 9));

    std::vector<const MarkerNode*> nodes;
    for (const MarkerNode* node = block.markerLists[6].markerHead; node != nullptr; node = node->next) {
        nodes.push_back(node);
    }
    ASSERT_EQ(nodes.size(), 2049u);
    EXPECT_EQ(block.markerLists[6].markerTail, nodes.back());
    EXPECT_EQ(IndexTargets(block.markerLists[6].indexHead),
              (std::vector<const void*>{nodes[0], nodes[1024], nodes[2048]}));
    EXPECT_EQ(IndexTargets(block.markerLists[9].indexHead).size(), 1u);
    EXPECT_EQ(block.markerLists[9].markerCount, 1024u);
    // Markers must not add entries to the frame index.
    EXPECT_EQ(block.frameIndexHead, nullptr);
}

TEST(AnalyzerResultsTest, BubblesGoToTheFirstFreeSlotOncePerChannel) {
    struct Case {
        // Channels requested in turn, and below them the slots expected afterwards, where 255
        // means free.
        std::vector<uint32_t> requests;
        uint32_t slots[BubbleChannelSlots];
    };
    // In the first row the second 3 is ignored and 9 finds no slot left. In the second row 16 is
    // refused rather than reduced to 0, unlike for markers, and the refused requests use up no
    // slot.
    const Case cases[] = {
        {{3, 3, 7, 1, 2, 9}, {3, 7, 1, 2}},
        {{16, 255, 0xFFFFFFFFu, 5}, {5, 255, 255, 255}},
        {{0, 15}, {0, 15, 255, 255}},
        {{}, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        // A new store for each row, since slots taken by one row would still be occupied in the
        // next.
        StoreOnly results;
        for (uint32_t channel : c.requests) results.ShowBubblesOn(ChannelId(99, channel));
        for (uint32_t slot = 0; slot < BubbleChannelSlots; ++slot) {
            EXPECT_EQ(results.HostBlock()->bubbleChannels[slot], c.slots[slot]) << "slot " << slot;
        }
    }
}

TEST(AnalyzerResultsTest, ResultTextsJoinTheirPiecesOneAfterAnother) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    results.ClearResultText();
    results.AddResultText("ab", "cd");
    EXPECT_EQ(block.textCount, 1u);
    EXPECT_EQ(std::memcmp(block.textArea, "abcd\0", 5), 0);
    // A null piece is skipped and does not end the text, so the pieces after it are still joined.
    results.AddResultText("x", nullptr, "y", nullptr, nullptr, "z");
    // Offset 5 is the four characters of "abcd" plus their zero byte.
    EXPECT_EQ(std::memcmp(block.textArea + 5, "xyz\0", 4), 0);
    // With nothing to join, an empty text is still stored and counted, which keeps the texts after
    // it at their expected number.
    results.AddResultText(nullptr);
    results.AddResultText("1", "2", "3", "4", "5", "6");
    EXPECT_EQ(Texts(block), (std::vector<std::string>{"abcd", "xyz", "", "123456"}));

    // A piece of 256 characters or more is left out, one of 255 is written.
    const std::string kept(255, 'k'), dropped(256, 'd');
    results.ClearResultText();
    EXPECT_EQ(std::memcmp(block.textArea, "abcd", 4), 0);  // clearing leaves the bytes
    results.AddResultText("<", kept.c_str(), dropped.c_str(), ">");
    // Dropping the only piece leaves an empty text, not a missing one.
    results.AddResultText(dropped.c_str());
    EXPECT_EQ(Texts(block), (std::vector<std::string>{"<" + kept + ">", ""}));

    // A text longer than 256 characters does not make the next one overwrite it.
    const std::string piece(200, 'p');
    results.ClearResultText();
    // Each piece is under the limit of 255 characters, so the joined 600 are accepted: the limit
    // applies to a piece, not to the whole text.
    results.AddResultText(piece.c_str(), piece.c_str(), piece.c_str());
    results.AddResultText("next");
    EXPECT_EQ(Texts(block), (std::vector<std::string>{piece + piece + piece, "next"}));
}

TEST(AnalyzerResultsTest, ATextThatWouldNotFitTheAreaIsLeftOut) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    const std::string full(255, 'f');
    // The six full texts take 6 * 256 bytes with their zero bytes, and one more byte is kept back
    // for the zero that ends this text.
    const std::string last(TextAreaBytes - 6 * 256 - 1, 'l');  // fills the area to its last byte
    auto fill = [&] {
        results.ClearResultText();
        for (int n = 0; n < 6; ++n) results.AddResultText(full.c_str());
    };
    const auto* markerBytes = reinterpret_cast<const uint8_t*>(block.markerLists);
    // A copy of the marker lists and of reserved8, compared at the end of the test, would reveal a
    // text written outside its area.
    const std::vector<uint8_t> before(markerBytes, markerBytes + sizeof block.markerLists + sizeof block.reserved8);

    fill();
    results.AddResultText(last.c_str(), "!");  // one byte too long
    EXPECT_EQ(block.textCount, 6u);
    // Succeeds right after the refusal, so a text that is left out takes no space and does not
    // block a shorter one.
    results.AddResultText(last.c_str());
    EXPECT_EQ(block.textCount, 7u);
    EXPECT_EQ(block.textArea[TextAreaBytes - 1], '\0');
    results.AddResultText(nullptr);  // even an empty text needs its zero byte
    results.AddResultText("x");
    EXPECT_EQ(block.textCount, 7u);
    std::vector<std::string> expected(6, full);
    expected.push_back(last);
    EXPECT_EQ(Texts(block), expected);

    // Pieces that fit alone but not together: the whole text is left out.
    fill();
    // Rounded up so that two halves are at least one character longer than last, while a single
    // half fits easily.
    const std::string half(last.size() / 2 + 1, 'h');
    results.AddResultText(half.c_str(), half.c_str());
    EXPECT_EQ(block.textCount, 6u);
    results.AddResultText(half.c_str());
    EXPECT_EQ(block.textCount, 7u);

    const std::vector<uint8_t> after(markerBytes, markerBytes + sizeof block.markerLists + sizeof block.reserved8);
    EXPECT_EQ(before, after);
}

TEST(AnalyzerResultsTest, ExportProgressStoresLow32BitsAndReportsCancel) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    EXPECT_FALSE(results.ExportProgress(5, 100));
    EXPECT_EQ(block.exportDone, 5u);
    EXPECT_EQ(block.exportTotal, 100u);
    // Only the low halves are kept: 0x100000007 becomes 7, and 0x2000000C8 becomes 0xC8, which is
    // 200.
    EXPECT_FALSE(results.ExportProgress(0x100000007ull, 0x2000000C8ull));
    EXPECT_EQ(block.exportDone, 7u);
    EXPECT_EQ(block.exportTotal, 200u);
    block.cancelExport = 1;
    // The progress is stored even by the call that reports the cancel.
    EXPECT_TRUE(results.ExportProgress(8, 200));
    EXPECT_EQ(block.exportDone, 8u);
    EXPECT_EQ(block.cancelExport, 1u);  // the host's to clear
}

TEST(AnalyzerResultsTest, TheStoreWritesNoUnnamedByteOfTheBlock) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    // Enough mixed work to fill the frame list, its index and the 16 marker lists, with discards
    // and packet changes in between. Sample numbers rise with n, so the ordering rules refuse
    // nothing.
    for (int64_t n = 0; n < 3000; ++n) {
        results.AppendFrame(Frame(2 * n, 2 * n + 1));
        results.PlaceMarker(static_cast<uint64_t>(n), MarkerOne, ChannelId(0, static_cast<uint32_t>(n % 16)));
        if (n % 7 == 0) results.DiscardPacket();
        if (n % 5 == 0) results.ClosePacket();
    }
    results.ShowBubblesOn(ChannelId(0, 1));
    results.AddResultText("text");
    // Lookups write to the block too, as they store the place they reached, so they belong to the
    // work being checked.
    results.FrameAt(1000);
    results.PacketOfFrame(900);
    results.ExportProgress(1, 2);

    auto zero = [](const void* bytes, size_t size) {
        const auto* p = static_cast<const uint8_t*>(bytes);
        for (size_t n = 0; n < size; ++n) {
            if (p[n] != 0) return false;
        }
        return true;
    };
    EXPECT_TRUE(zero(&block.reserved0, sizeof block.reserved0));
    EXPECT_TRUE(zero(&block.reserved1, sizeof block.reserved1));
    EXPECT_TRUE(zero(block.reserved2, sizeof block.reserved2));
    EXPECT_TRUE(zero(&block.reserved3, sizeof block.reserved3));
    EXPECT_TRUE(zero(&block.reserved4, sizeof block.reserved4));
    EXPECT_TRUE(zero(&block.reserved5, sizeof block.reserved5));
    EXPECT_TRUE(zero(&block.reserved6, sizeof block.reserved6));
    EXPECT_TRUE(zero(block.reserved7, sizeof block.reserved7));
    EXPECT_TRUE(zero(block.reserved8, sizeof block.reserved8));
    // "text" takes five bytes with its zero byte; the rest of the area must be untouched.
    EXPECT_TRUE(zero(block.textArea + 5, TextAreaBytes - 5));
    // The marker lists carry reserved bytes of their own, which the checks on the outer block do
    // not reach.
    for (const MarkerList& list : block.markerLists) {
        EXPECT_TRUE(zero(list.reserved0, sizeof list.reserved0));
        EXPECT_TRUE(zero(list.reserved1, sizeof list.reserved1));
    }
}

}  // namespace
