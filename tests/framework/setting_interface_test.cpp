/*
 * Checks the setting controls both through their C++ methods and through their raw memory, as a
 * host that knows only slots and offsets would use them. The helpers fetch function table entries
 * and pointer-sized words from an object, and the tests compare what they find there with what the
 * methods report. Values travel both ways: some are set by a method and read from the block,
 * others are written into the block and read back by a method. The last test makes single
 * allocations fail and then calls the same methods on the incomplete controls.
 */
#include <analyzer_framework/setting_interface.h>
#include <gtest/gtest.h>

#include "support/slot_call.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/platform.h"

namespace {

using KindSlot = int32_t(SLOT_CALL*)(void*);
using DestructorSlot = void*(SLOT_CALL*)(void*, uint32_t);

// The object's first word points to its function table, so the table is reached by one dereference
// and the slot by indexing it.
void* SlotEntry(void* object, size_t slot) { return (*reinterpret_cast<void***>(object))[slot]; }
// Word 0 is the table pointer, word 1 the block holding the caption texts, and word 2 the
// additional block of the channel and list controls.
void* ObjectWord(void* object, size_t word) { return reinterpret_cast<void**>(object)[word]; }

TEST(SettingInterface, EachClassReportsItsKindThroughSlotOne) {
    AnalyzerSettingInterface plain;
    AnalyzerSettingInterfaceChannel channel;
    AnalyzerSettingInterfaceNumberList list;
    struct Case {
        void* object;
        int32_t kind;
    } cases[] = {{&plain, 0}, {&channel, 1}, {&list, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(reinterpret_cast<KindSlot>(SlotEntry(c.object, 1))(c.object), c.kind);
        // Casting back from void* to the base works only while the base part starts at the derived
        // object's own address. The raw slot call above depends on the same layout.
        EXPECT_EQ(static_cast<AnalyzerSettingInterface*>(c.object)->InterfaceKind(), c.kind);
        // A fresh control has an empty title and tooltip.
        const uint8_t* block = static_cast<const uint8_t*>(ObjectWord(c.object, 1));
        EXPECT_EQ(block[32], 0);
        EXPECT_EQ(block[1152], 0);
    }
    EXPECT_EQ(ObjectWord(&channel, 2), channel.ChannelBlock());
    EXPECT_EQ(ObjectWord(&list, 2), list.ListBlock());
}

TEST(SettingInterface, SlotZeroDestroysAndFreesEachClass) {
    // Run under a leak checker this also shows that every block is released.
    AnalyzerSettingInterface* controls[] = {new AnalyzerSettingInterface(), new AnalyzerSettingInterfaceChannel(),
                                            new AnalyzerSettingInterfaceNumberList()};
    for (AnalyzerSettingInterface* control : controls) {
        // The argument 1 asks for the memory to be freed as well as the object destroyed. The
        // returned pointer is compared but must not be dereferenced afterwards.
        void* result = reinterpret_cast<DestructorSlot>(SlotEntry(control, 0))(control, 1);
        EXPECT_EQ(result, control);
    }
}

TEST(SettingInterface, CaptionPutsTitleAt1152AndTooltipAt32) {
    AnalyzerSettingInterfaceChannel control;
    control.SetCaption("TMS", "JTAG Test mode select");
    const char* block = static_cast<const char*>(ObjectWord(&control, 1));
    EXPECT_STREQ(block + 1152, "TMS");
    EXPECT_STREQ(block + 32, "JTAG Test mode select");

    // Each text keeps 1023 characters and a terminator. The tooltip therefore ends at 32 + 1024 =
    // 1056, short of the title at 1152, and neither long text may disturb the other.
    std::string longText(3000, 'c');
    control.SetCaption(longText.c_str(), longText.c_str());
    EXPECT_EQ(std::string(block + 1152), std::string(1023, 'c'));
    EXPECT_EQ(std::string(block + 32), std::string(1023, 'c'));
}

TEST(SettingInterface, ChannelPickerKeepsItsRecordAndFlag) {
    AnalyzerSettingInterfaceChannel control;
    ASSERT_TRUE(control.IsUsable());
    ChannelControlBlock* block = control.ChannelBlock();
    ChannelId* record = block->channel;
    EXPECT_EQ(control.SelectedChannel().channelIndex, 0u);
    EXPECT_EQ(control.SelectedChannel().deviceId, 0u);
    EXPECT_EQ(block->noChannelAllowed, 0u);

    control.SelectChannel(NoChannel);
    EXPECT_EQ(control.SelectedChannel().channelIndex, 0xFFFFFFFFu);
    EXPECT_EQ(control.SelectedChannel().deviceId, 0xFFFFFFFFFFFFFFFFull);
    // Selecting must write into the existing record, not replace it, so that a pointer the host
    // already holds stays valid.
    EXPECT_EQ(block->channel, record);

    // What the host writes into the record is what the picker returns.
    record->channelIndex = 6;
    record->deviceId = 0x1234;
    EXPECT_EQ(control.SelectedChannel().channelIndex, 6u);
    EXPECT_EQ(control.SelectedChannel().deviceId, 0x1234u);

    control.AllowNoChannel(true);
    EXPECT_EQ(block->noChannelAllowed, 1u);
    control.AllowNoChannel(false);
    EXPECT_EQ(block->noChannelAllowed, 0u);
}

TEST(SettingInterface, NumberListLaysOutChoicesAndTheUnalignedSelection) {
    AnalyzerSettingInterfaceNumberList control;
    ASSERT_TRUE(control.IsUsable());
    // Each name is a temporary that is gone after its call, so the list has to copy the text for
    // the later checks to find it.
    for (int i = 0; i < 16; ++i) control.AddChoice(i, ("name " + std::to_string(i)).c_str(), "tip");
    const uint8_t* block = reinterpret_cast<const uint8_t*>(control.ListBlock());
    uint32_t count;
    std::memcpy(&count, block, sizeof(count));
    EXPECT_EQ(count, 16u);
    double value;
    // Entry 15 begins at 8192, which is 16 * 512 and fits 512-byte entries following a 512-byte
    // head. Within the entry, the value comes first, the name at 8 and the tooltip at 256.
    std::memcpy(&value, block + 8192, sizeof(value));
    EXPECT_EQ(value, 15.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 8192 + 8), "name 15");
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 8192 + 256), "tip");

    control.SelectValue(1.0);
    // Offset 4 is not aligned for a double, so the value is copied bytewise; reading it through a
    // cast pointer would be undefined.
    std::memcpy(&value, block + 4, sizeof(value));
    EXPECT_EQ(value, 1.0);
    // The host writes the selection at offset 4; the list reads it back from there.
    double written = 7.0;
    std::memcpy(const_cast<uint8_t*>(block) + 4, &written, sizeof(written));
    EXPECT_EQ(control.SelectedValue(), 7.0);
    // The value is not checked against the choices.
    control.SelectValue(-2.5);
    EXPECT_EQ(control.SelectedValue(), -2.5);
}

TEST(SettingInterface, NumberListIgnoresThe129thChoiceAndCutsLongTexts) {
    AnalyzerSettingInterfaceNumberList control;
    std::string longText(500, 'n');
    // The values run from 0 to 128. The last call finds 128 entries taken and is dropped, leaving
    // 127.0 in the final entry.
    for (int i = 0; i < 129; ++i) control.AddChoice(i, longText.c_str(), longText.c_str());
    NumberListBlock* block = control.ListBlock();
    EXPECT_EQ(block->choiceCount, 128u);
    EXPECT_EQ(block->choices[127].value, 127.0);
    EXPECT_EQ(std::string(block->choices[127].name), std::string(239, 'n'));
    EXPECT_EQ(std::string(block->choices[127].tooltip), std::string(239, 'n'));
    // The reserved bytes must still be zero after the overlong texts and the surplus choice.
    for (uint8_t byte : block->reserved1) ASSERT_EQ(byte, 0);
}

TEST(SettingInterface, ControlsWithoutTheirBlocksAreUnusableButHarmless) {
    // Each round makes a different allocation of the constructor fail, the first, second or third.
    // Injection is switched off right after construction so that the test framework's own
    // allocations succeed.
    for (uint64_t failing = 1; failing <= 3; ++failing) {
        platform::FailAllocationAfter(failing);
        AnalyzerSettingInterfaceChannel channel;
        platform::FailAllocationAfter(0);
        EXPECT_FALSE(channel.IsUsable()) << failing;
        // These calls have no expectation of their own; the point is that they return although a
        // block is absent.
        channel.SetCaption("t", "t");
        channel.SelectChannel(ChannelId(0, 3));
        channel.AllowNoChannel(true);
        // Without its record the picker names no channel.
        if (failing > 1) {
            EXPECT_EQ(channel.SelectedChannel(), NoChannel);
        }
    }
    for (uint64_t failing = 1; failing <= 2; ++failing) {
        platform::FailAllocationAfter(failing);
        AnalyzerSettingInterfaceNumberList list;
        platform::FailAllocationAfter(0);
        EXPECT_FALSE(list.IsUsable()) << failing;
        list.AddChoice(1.0, "a", "b");
        list.SelectValue(3.0);
        if (failing == 2) {
            // The 3.0 selected above had no block to be kept in, so the list answers 0.0.
            EXPECT_EQ(list.SelectedValue(), 0.0);
        }
    }
}

}  // namespace
