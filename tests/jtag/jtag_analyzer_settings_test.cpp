/*
 * Drives the settings dialog of the JTAG analyzer as a host would, through numbered virtual slots,
 * and checks what the host can read back. A choice travels from the controls through apply into
 * the plain fields and the reported channel list; a stored blob travels the other way, through
 * restore into the fields and then the controls. The helpers wrap the slot calls and reach into
 * the blob by byte offset. The tests cover the fresh dialog, accepted and refused choices, the
 * blob layout, arbitrary stored bytes and failing allocations during construction.
 */
#include <gtest/gtest.h>

#include "support/slot_call.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "jtag_analyzer_settings.h"
#include "platform/platform.h"
#include "tap_state.h"

namespace {

using ApplySlot = bool(SLOT_CALL*)(void*);
using RestoreSlot = void(SLOT_CALL*)(void*, const uint8_t*);
using StoreSlot = SettingsBlobRecord*(SLOT_CALL*)(void*);

// Goes through slot 1 of the object's table rather than a named method, so a change in the order
// of the virtual methods shows up here. Restore uses slot 2 and Stored slot 3 in the same way.
bool Apply(JtagAnalyzerSettings& settings) { return SlotOf<ApplySlot>(&settings, 1)(&settings); }
// The slot gets a bare pointer without a length, so the caller must supply an area long enough for
// whatever restore reads. The tests pass 1024 bytes.
void Restore(JtagAnalyzerSettings& settings, const std::vector<uint8_t>& area) {
    SlotOf<RestoreSlot>(&settings, 2)(&settings, area.data());
}
// Copies the bytes out of the record, so that a blob taken earlier can still be compared after
// later calls on the same settings.
std::vector<uint8_t> Stored(JtagAnalyzerSettings& settings) {
    SettingsBlobRecord* record = SlotOf<StoreSlot>(&settings, 3)(&settings);
    return std::vector<uint8_t>(record->bytes, record->bytes + record->length);
}
// Extends a blob with zeros to the area size restore is given: 52 stored bytes are followed by 972
// zeros. The blob must not be longer than 1024 bytes, or the copy would run past the area.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& blob) {
    std::vector<uint8_t> area(1024, 0);
    std::memcpy(area.data(), blob.data(), blob.size());
    return area;
}
// Copying avoids an unaligned read through a cast pointer. The word is in the machine's byte
// order, and offset + 4 must not exceed the size.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}
void SetWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// This order is shared by the arrays in Choose, the expected used flags and the reported channel
// list, so one index means the same input in all of them.
constexpr const char* Labels[] = {"TMS", "TCK", "TDI", "TDO", "TRST"};

// What the host would write into the five pickers (NoChannel for none).
void Choose(JtagAnalyzerSettings& settings, const ChannelId (&channels)[5]) {
    // The order must match Labels, because callers pass the five channels by position.
    AnalyzerSettingInterfaceChannel* controls[] = {&settings.tmsControl, &settings.tckControl, &settings.tdiControl,
                                                   &settings.tdoControl, &settings.trstControl};
    // Only the pickers change here; the settings' own channel fields follow once Apply accepts the
    // choice.
    for (int i = 0; i < 5; ++i) controls[i]->SelectChannel(channels[i]);
}

TEST(JtagAnalyzerSettings, FreshDialog) {
    JtagAnalyzerSettings settings;
    ASSERT_TRUE(settings.IsUsable());
    for (const ChannelId* channel : {&settings.tmsChannel, &settings.tckChannel, &settings.tdiChannel,
                                     &settings.tdoChannel, &settings.trstChannel}) {
        // No channel is all ones in both parts, the 32-bit index and the 64-bit device id.
        EXPECT_EQ(channel->channelIndex, 0xFFFFFFFFu);
        EXPECT_EQ(channel->deviceId, 0xFFFFFFFFFFFFFFFFull);
    }
    EXPECT_EQ(settings.initialState, 1);
    EXPECT_EQ(settings.irBitOrder, 0);
    EXPECT_EQ(settings.drBitOrder, 0);

    SettingsHostBlock* block = settings.HostBlock();
    // Rows stand in the order in which the host sees the controls. Kind 1 is a channel picker and
    // kind 2 a number list; noChannelAllowed is compared for pickers only, so its value in the
    // last three rows has no effect.
    struct Row {
        int32_t kind;
        const char* title;
        const char* tooltip;
        uint32_t noChannelAllowed;
    } rows[] = {
        {1, "TMS", "JTAG Test mode select", 0},
        {1, "TCK", "JTAG Test clock", 0},
        {1, "TDI", "JTAG Test data input", 1},
        {1, "TDO", "JTAG Test data output", 1},
        {1, "TRST", "JTAG Test reset", 1},
        {2, "TAP initial state", "JTAG TAP controller initial state", 0},
        {2, "Shift-IR bit order", "Instruction register shift bit order", 0},
        {2, "Shift-DR bit order", "Data register shift bit order", 0},
    };
    // Stops the test on a wrong count, since the loop below indexes eight controls.
    ASSERT_EQ(block->controlCount, 8u);
    for (int i = 0; i < 8; ++i) {
        AnalyzerSettingInterface* control = block->controls[i];
        EXPECT_EQ(control->InterfaceKind(), rows[i].kind) << i;
        EXPECT_STREQ(control->HostBlock()->title, rows[i].title);
        EXPECT_STREQ(control->HostBlock()->tooltip, rows[i].tooltip);
        if (rows[i].kind == 1) {
            auto* picker = static_cast<AnalyzerSettingInterfaceChannel*>(control);
            EXPECT_EQ(picker->ChannelBlock()->noChannelAllowed, rows[i].noChannelAllowed) << rows[i].title;
            // TMS and TCK start without a channel too, although their pickers do not allow that as
            // a choice.
            EXPECT_EQ(picker->SelectedChannel(), NoChannel);
        }
    }

    NumberListBlock* states = settings.initialStateControl.ListBlock();
    ASSERT_EQ(states->choiceCount, 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // Each choice's value is the state number itself, which is why a selected value can be
        // used directly as the initial state. Small whole numbers are exact in a double, so plain
        // equality is enough.
        EXPECT_EQ(states->choices[i].value, static_cast<double>(i));
        EXPECT_STREQ(states->choices[i].name, TapStateName(i));
        EXPECT_STREQ(states->choices[i].tooltip, TapStateName(i));
    }
    // The loop compares the list with TapStateName, so an error in that table would pass unnoticed
    // there. These literals pin both ends of the numbering.
    EXPECT_STREQ(states->choices[0].name, "Test-Logic-Reset");
    EXPECT_STREQ(states->choices[15].name, "Update-IR");
    EXPECT_EQ(settings.initialStateControl.SelectedValue(), 1.0);

    struct Order {
        AnalyzerSettingInterfaceNumberList* control;
        const char* register_;
    } orders[] = {{&settings.irBitOrderControl, "Instruction"}, {&settings.drBitOrderControl, "Data"}};
    for (const Order& order : orders) {
        NumberListBlock* list = order.control->ListBlock();
        ASSERT_EQ(list->choiceCount, 2u);
        EXPECT_EQ(list->choices[0].value, 0.0);
        EXPECT_STREQ(list->choices[0].name, "Most significant bit first");
        // The std::string on the right makes this a comparison of text, not of pointers.
        EXPECT_EQ(list->choices[0].tooltip,
                  std::string(order.register_) + " register shift MOST significant bit first");
        EXPECT_EQ(list->choices[1].value, 1.0);
        EXPECT_STREQ(list->choices[1].name, "Least significant bit first");
        EXPECT_EQ(list->choices[1].tooltip,
                  std::string(order.register_) + " register shift LEAST significant bit first");
        EXPECT_EQ(order.control->SelectedValue(), 0.0);
    }

    ASSERT_EQ(block->exportChoiceCount, 1u);
    EXPECT_STREQ(block->exportChoices[0].text, "Export as text/csv file");
    ASSERT_EQ(block->exportFileTypeCount, 2u);
    EXPECT_STREQ(block->exportFileTypes[0].name, "csv");
    EXPECT_STREQ(block->exportFileTypes[0].extension, "csv");
    EXPECT_STREQ(block->exportFileTypes[1].name, "text");
    EXPECT_STREQ(block->exportFileTypes[1].extension, "txt");

    ASSERT_EQ(block->channelCount, 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(block->channels[i].label, Labels[i]);
        // Before any apply or restore even TMS and TCK are declared as unused, while all five
        // entries already exist.
        EXPECT_EQ(block->channels[i].used, 0u);
        EXPECT_EQ(*block->channels[i].channel, NoChannel);
    }
}

TEST(JtagAnalyzerSettings, AcceptedChoiceIsTakenAndDeclared) {
    JtagAnalyzerSettings settings;
    // The device id needs more than 32 bits, so the check below would catch a field or a copy that
    // keeps only the low half.
    Choose(settings, {ChannelId(0x100000007ull, 2), ChannelId(0, 0), NoChannel, NoChannel, NoChannel});
    settings.initialStateControl.SelectValue(11.0);
    settings.irBitOrderControl.SelectValue(1.0);
    ASSERT_TRUE(Apply(settings));
    EXPECT_EQ(settings.tmsChannel.channelIndex, 2u);
    EXPECT_EQ(settings.tmsChannel.deviceId, 0x100000007ull);
    EXPECT_EQ(settings.tckChannel.channelIndex, 0u);
    EXPECT_EQ(settings.tdiChannel, NoChannel);
    EXPECT_EQ(settings.initialState, ShiftIr);
    EXPECT_EQ(settings.irBitOrder, 1);
    EXPECT_EQ(settings.drBitOrder, 0);
    // The block is fetched once and read again after the second Apply, which relies on the host
    // block staying in place.
    SettingsHostBlock* block = settings.HostBlock();
    ASSERT_EQ(block->channelCount, 5u);
    const uint32_t used[] = {1, 1, 0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(block->channels[i].label, Labels[i]);
        EXPECT_EQ(block->channels[i].used, used[i]) << Labels[i];
    }
    EXPECT_EQ(block->channels[0].channel->channelIndex, 2u);

    // Optional channels that are set are declared as used.
    Choose(settings, {ChannelId(0, 2), ChannelId(0, 0), ChannelId(0, 5), NoChannel, ChannelId(0, 15)});
    // A second accepted choice replaces the first: the list still has five entries afterwards, not
    // ten.
    ASSERT_TRUE(Apply(settings));
    const uint32_t usedNow[] = {1, 1, 1, 0, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block->channels[i].used, usedNow[i]) << Labels[i];
    EXPECT_EQ(block->channelCount, 5u);
}

// The checks run in the order of these four messages, and the first that fails gives the text. The
// cases with two faults prove it: a missing TCK wins over a duplicate, a duplicate over a bad
// state, and a bad state over a bad order.
constexpr char MissingMessage[] = "Please select inputs for TMS and TCK channels.";
constexpr char DuplicateMessage[] = "Please select different channels for each input.";
constexpr char StateMessage[] = "Please select a TAP initial state from the list.";
constexpr char OrderMessage[] = "Please select a bit order from the list.";

TEST(JtagAnalyzerSettings, RefusalsLeaveTheFirstFailingReasonAndChangeNothing) {
    const ChannelId none = NoChannel;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Some cases sit on a boundary. Channel index 16 counts as none, while 15 is accepted in the
    // test above. TDO and TRST on index 7 clash although their device ids are 0 and 3, so
    // duplicates go by index alone. Inputs without a channel do not clash with each other. NaN,
    // 1e300 and minus infinity have no int32 value, and converting them would be undefined, so
    // they have to be refused before any conversion.
    struct Case {
        const char* what;
        ChannelId channels[5];
        double values[3];  // initial state, IR order, DR order
        const char* message;
    } cases[] = {
        {"TMS none", {none, ChannelId(0, 1), none, none, none}, {1, 0, 0}, MissingMessage},
        {"TCK none", {ChannelId(0, 0), none, none, none, none}, {1, 0, 0}, MissingMessage},
        {"channel 16 is none", {ChannelId(0, 0), ChannelId(0, 16), none, none, none}, {1, 0, 0}, MissingMessage},
        {"TDI on TCK", {ChannelId(0, 0), ChannelId(0, 1), ChannelId(0, 1), none, none}, {1, 0, 0}, DuplicateMessage},
        {"TDO on TRST",
         {ChannelId(0, 0), ChannelId(0, 1), none, ChannelId(0, 7), ChannelId(3, 7)},
         {1, 0, 0},
         DuplicateMessage},
        {"TCK none and TDI on TDO",
         {ChannelId(0, 0), none, ChannelId(0, 4), ChannelId(0, 4), none},
         {1, 0, 0},
         MissingMessage},
        {"duplicate and a bad state",
         {ChannelId(0, 3), ChannelId(0, 3), none, none, none},
         {99, 0, 0},
         DuplicateMessage},
        {"state 16", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {16, 0, 0}, StateMessage},
        {"state -1", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {-1, 0, 0}, StateMessage},
        {"state NaN", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {nan, 0, 0}, StateMessage},
        {"state huge", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {1e300, 0, 0}, StateMessage},
        {"IR order 2", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {1, 2, 0}, OrderMessage},
        {"DR order -inf", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {1, 0, -inf}, OrderMessage},
        {"bad state and order", {ChannelId(0, 0), ChannelId(0, 1), none, none, none}, {20, 5, 5}, StateMessage},
    };
    for (const Case& c : cases) {
        JtagAnalyzerSettings settings;
        // An accepted choice first, so that a refusal has values to keep.
        Choose(settings, {ChannelId(0, 8), ChannelId(0, 9), ChannelId(0, 10), none, none});
        settings.initialStateControl.SelectValue(4.0);
        ASSERT_TRUE(Apply(settings));
        std::vector<uint8_t> before = Stored(settings);
        SettingsHostBlock* block = settings.HostBlock();
        // Takes the raw bytes of the five entries, which include the pointers to label and
        // channel, so that any rewrite of the list during a refusal shows.
        std::vector<uint8_t> reportedBefore(reinterpret_cast<uint8_t*>(block->channels),
                                            reinterpret_cast<uint8_t*>(block->channels + 5));

        Choose(settings, c.channels);
        settings.initialStateControl.SelectValue(c.values[0]);
        settings.irBitOrderControl.SelectValue(c.values[1]);
        settings.drBitOrderControl.SelectValue(c.values[2]);
        EXPECT_FALSE(Apply(settings)) << c.what;
        EXPECT_STREQ(block->errorText, c.message) << c.what;
        // Covers all stored fields at once: channels, initial state and both bit orders must be as
        // the accepted choice left them.
        EXPECT_EQ(Stored(settings), before) << c.what;
        EXPECT_EQ(block->channelCount, 5u);
        EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(block->channels),
                                       reinterpret_cast<uint8_t*>(block->channels + 5)),
                  reportedBefore)
            << c.what;
        // The byte comparison sees only the channel pointer. This reads through it, to show that
        // the channel behind it is still 8 from the accepted choice.
        EXPECT_EQ(block->channels[0].channel->channelIndex, 8u) << c.what;
    }
}

TEST(JtagAnalyzerSettings, SelectedValuesAreTruncatedTowardZero) {
    struct Case {
        double state, ir, dr;
        int32_t expectedState, expectedIr, expectedDr;
    } cases[] = {
        {4.7, 1.9, 0.2, 4, 1, 0},
        {15.99, 0.0, 1.0, 15, 0, 1},
        {-0.5, -0.9, 1.5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        JtagAnalyzerSettings settings;
        Choose(settings, {ChannelId(0, 0), ChannelId(0, 1), NoChannel, NoChannel, NoChannel});
        settings.initialStateControl.SelectValue(c.state);
        settings.irBitOrderControl.SelectValue(c.ir);
        settings.drBitOrderControl.SelectValue(c.dr);
        ASSERT_TRUE(Apply(settings)) << c.state;
        EXPECT_EQ(settings.initialState, c.expectedState);
        EXPECT_EQ(settings.irBitOrder, c.expectedIr);
        EXPECT_EQ(settings.drBitOrder, c.expectedDr);
    }
}

TEST(JtagAnalyzerSettings, StoreRestoreRoundTrip) {
    JtagAnalyzerSettings settings;
    Choose(settings, {ChannelId(0xAAAA000000000003ull, 3), ChannelId(0x12345678ull, 4), ChannelId(0, 5), NoChannel,
                      ChannelId(0, 6)});
    settings.initialStateControl.SelectValue(13.0);
    settings.irBitOrderControl.SelectValue(1.0);
    settings.drBitOrderControl.SelectValue(1.0);
    ASSERT_TRUE(Apply(settings));
    std::vector<uint8_t> blob = Stored(settings);
    ASSERT_EQ(blob.size(), 52u);
    // Thirteen 32-bit words make 52 bytes. Each channel takes two, its index and the low half of
    // its device id, so 0xAAAA000000000003 is stored as 3. The five channels fill offsets 0 to 39;
    // the initial state follows at 40, the IR order at 44 and the DR order at 48.
    const uint32_t words[] = {3, 3, 4, 0x12345678, 5, 0, 0xFFFFFFFF, 0xFFFFFFFF, 6, 0, 13, 1, 1};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(WordAt(blob, 4 * i), words[i]) << "offset " << 4 * i;

    JtagAnalyzerSettings restored;
    Restore(restored, Padded(blob));
    EXPECT_EQ(restored.tmsChannel.channelIndex, 3u);
    // The upper half of the device id is not in the blob, so only the low 32 bits can be compared.
    EXPECT_EQ(restored.tmsChannel.deviceId & 0xFFFFFFFFu, 3u);
    EXPECT_EQ(restored.tckChannel.deviceId & 0xFFFFFFFFu, 0x12345678u);
    EXPECT_EQ(restored.tdiChannel.channelIndex, 5u);
    // No channel survives the trip although the blob holds just 32 of its 64 device bits.
    EXPECT_EQ(restored.tdoChannel, NoChannel);
    EXPECT_EQ(restored.trstChannel.channelIndex, 6u);
    EXPECT_EQ(restored.initialState, PauseIr);
    EXPECT_EQ(restored.irBitOrder, 1);
    EXPECT_EQ(restored.drBitOrder, 1);
    // Storing again yields the same bytes, so saving and loading repeatedly does not drift.
    EXPECT_EQ(Stored(restored), blob);

    // The controls show the restored values and the reported list declares them.
    EXPECT_EQ(restored.tckControl.SelectedChannel().channelIndex, 4u);
    EXPECT_EQ(restored.tdoControl.SelectedChannel(), NoChannel);
    EXPECT_EQ(restored.initialStateControl.SelectedValue(), 13.0);
    EXPECT_EQ(restored.drBitOrderControl.SelectedValue(), 1.0);
    SettingsHostBlock* block = restored.HostBlock();
    ASSERT_EQ(block->channelCount, 5u);
    const uint32_t used[] = {1, 1, 1, 0, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(block->channels[i].used, used[i]) << Labels[i];
    EXPECT_EQ(block->channels[4].channel->channelIndex, 6u);
}

TEST(JtagAnalyzerSettings, RestoreSkipsNumbersOutOfRangeOneByOne) {
    struct Case {
        size_t offset;
        uint32_t word;
    } cases[] = {{40, 16}, {40, 0xFFFFFFFF}, {44, 2}, {44, 0x80000000}, {48, 2}, {48, 0xFFFFFFFF}};
    // Each word is refused on its own: with 16 at offset 40 the state stays 6 from the accepted
    // choice, while both orders still change from 1 to 0.
    for (const Case& c : cases) {
        JtagAnalyzerSettings settings;
        Choose(settings, {ChannelId(0, 1), ChannelId(0, 2), NoChannel, NoChannel, NoChannel});
        settings.initialStateControl.SelectValue(6.0);
        settings.irBitOrderControl.SelectValue(1.0);
        settings.drBitOrderControl.SelectValue(1.0);
        ASSERT_TRUE(Apply(settings));

        // A blob of other values, with one word out of range.
        std::vector<uint8_t> area(1024, 0);
        for (size_t channel = 0; channel < 5; ++channel)
            SetWord(area, 8 * channel, static_cast<uint32_t>(10 + channel));
        // These values are in range and differ from the applied 6, 1 and 1, so a taken word can be
        // told from a skipped one.
        SetWord(area, 40, 9);
        SetWord(area, 44, 0);
        SetWord(area, 48, 0);
        // Has to come after the valid words, because it overwrites one of them.
        SetWord(area, c.offset, c.word);
        Restore(settings, area);

        EXPECT_EQ(settings.initialState, c.offset == 40 ? 6 : 9) << c.offset << " " << c.word;
        EXPECT_EQ(settings.irBitOrder, c.offset == 44 ? 1 : 0) << c.offset << " " << c.word;
        EXPECT_EQ(settings.drBitOrder, c.offset == 48 ? 1 : 0) << c.offset << " " << c.word;
        // The channels are taken whatever happens to the numbers after them.
        EXPECT_EQ(settings.tmsChannel.channelIndex, 10u);
        EXPECT_EQ(settings.trstChannel.channelIndex, 14u);
        // The control must follow the field in both outcomes, or the dialog would show a state
        // that is not in effect.
        EXPECT_EQ(settings.initialStateControl.SelectedValue(), static_cast<double>(settings.initialState));
    }
}

// Restore accepts a blob without TMS and TCK; the refusal comes only when the choice is applied.
// The numbers, all out of range, leave the defaults in place.
TEST(JtagAnalyzerSettings, RestoredBlobWithoutClockIsTakenThenRefusedOnApply) {
    JtagAnalyzerSettings settings;
    std::vector<uint8_t> area(1024, 0xFF);  // every channel none, every number out of range
    Restore(settings, area);
    EXPECT_EQ(settings.tmsChannel, NoChannel);
    EXPECT_EQ(settings.initialState, 1);
    ASSERT_EQ(settings.HostBlock()->channelCount, 5u);
    // After a restore TMS is declared as used even with no channel, while the optional TDI is used
    // only when it has one.
    EXPECT_EQ(settings.HostBlock()->channels[0].used, 1u);
    EXPECT_EQ(settings.HostBlock()->channels[2].used, 0u);
    EXPECT_FALSE(Apply(settings));
    EXPECT_STREQ(settings.HostBlock()->errorText, MissingMessage);
}

TEST(JtagAnalyzerSettings, AnyStoredBytesRestoreSafelyAndStoreStably) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(1149);
    std::vector<uint8_t> area(1024);
    for (int round = 0; round < 300; ++round) {
        for (uint8_t& byte : area) byte = static_cast<uint8_t>(random());
        // Numbers in range now and then, so that both the taken and the skipped paths run.
        if (round % 2 == 0) {
            // Remainders up to 19 and up to 2 reach just past the valid ranges, so 16 to 19 and an
            // order of 2 are skipped and the rest are taken. In odd rounds the words stay fully
            // random and are nearly always out of range.
            SetWord(area, 40, random() % 20);
            SetWord(area, 44, random() % 3);
            SetWord(area, 48, random() % 3);
        }
        JtagAnalyzerSettings settings;
        Restore(settings, area);
        ASSERT_GE(settings.initialState, 0);
        ASSERT_LE(settings.initialState, 15);
        ASSERT_TRUE(settings.irBitOrder == 0 || settings.irBitOrder == 1);
        ASSERT_TRUE(settings.drBitOrder == 0 || settings.drBitOrder == 1);
        ASSERT_EQ(settings.HostBlock()->channelCount, 5u);

        std::vector<uint8_t> first = Stored(settings);
        ASSERT_EQ(first.size(), 52u);
        // The first 40 bytes are the channels, which come back unchanged even when an index is
        // beyond the usable ones.
        ASSERT_EQ(std::memcmp(first.data(), area.data(), 40), 0) << "channels are taken as stored";
        JtagAnalyzerSettings again;
        Restore(again, Padded(first));
        // Compared with the first stored blob, not with the random area, because skipped numbers
        // were stored as their defaults.
        ASSERT_EQ(Stored(again), first) << "round " << round;
    }
}

// Moves the failing allocation one step further on each round, until a construction gets through
// without meeting it.
TEST(JtagAnalyzerSettings, EveryFailedAllocationInTheConstructorShowsAsUnusable) {
    uint64_t failing = 1;
    for (;; ++failing) {
        // Keeps the loop finite if no construction ever becomes usable.
        ASSERT_LT(failing, 100u);
        platform::FailAllocationAfter(failing);
        auto* settings = new JtagAnalyzerSettings();
        // Switches the failures off again before anything else allocates, such as the vector
        // passed to RestoreSettings.
        platform::FailAllocationAfter(0);
        // Read now, because the object must not be touched after the call through slot 0 below.
        bool usable = settings->IsUsable();
        // Whatever is missing, the slots do no harm; without a picker's record TMS counts as none.
        settings->ApplyInterfaces();
        settings->StoreSettings();
        // The temporary vector lives until the end of the full statement, so its data stays valid
        // during the call.
        settings->RestoreSettings(std::vector<uint8_t>(1024, 0).data());
        settings->RefreshControls();
        SlotOf<void*(SLOT_CALL*)(void*, uint32_t)>(settings, 0)(settings, 1);
        if (usable) break;  // this construction needed fewer allocations than failing
    }
    // At least the first round must have been unusable; otherwise the failures never took effect
    // and the loop tested nothing.
    EXPECT_GT(failing, 1u);
}

}  // namespace
