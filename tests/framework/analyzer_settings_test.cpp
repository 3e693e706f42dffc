/*
 * Exercises the settings base class by calling its operations on a fresh object and then reading
 * the memory block that the host reads. Some tests look at the block through its named fields,
 * others at raw byte offsets, so a moved field fails even when the code still agrees with itself.
 * Additions fill tables of fixed size in that block, and publishing copies an archive's bytes into
 * a record inside it. The helpers for bounded text and channel identity are tested alone, and
 * forced allocation failures show what remains callable without a block.
 */
#include <analyzer_framework/analyzer_settings.h>
#include <analyzer_framework/setting_interface.h>
#include <analyzer_framework/settings_archive.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

// A settings class that only opens the base's operations to the tests.
class OpenSettings : public AnalyzerSettings {
public:
    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(OpenSettings)
    bool ApplyInterfaces() override { return true; }
    void RestoreSettings(const uint8_t*) override {}
    SettingsBlobRecord* StoreSettings() override { return nullptr; }

    using AnalyzerSettings::AddExportChoice;
    using AnalyzerSettings::AddExportFileType;
    using AnalyzerSettings::DeclareChannel;
    using AnalyzerSettings::PublishSettingsBlob;
    using AnalyzerSettings::RegisterInterface;
    using AnalyzerSettings::ResetChannelList;
    using AnalyzerSettings::SetErrorMessage;
};

// Copies the bytes with memcpy, because reading a uint32_t through a cast pointer would depend on
// alignment and aliasing rules.
uint32_t WordAt(const void* block, size_t offset) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof(value));
    return value;
}

const char* TextAt(const void* block, size_t offset) { return static_cast<const char*>(block) + offset; }

TEST(AnalyzerSettings, FreshBlockIsEmptyAtTheHostOffsets) {
    OpenSettings settings;
    ASSERT_TRUE(settings.IsUsable());
    // The host finds the block through the word after the table of slots.
    void* block = reinterpret_cast<void**>(&settings)[1];
    // The accessor and the object's second word must agree. The assert ends the test on a
    // mismatch, since the offset reads below go through that pointer.
    ASSERT_EQ(block, settings.HostBlock());
    for (size_t offset : {0u, 4u, 8u, 20u, 768u}) EXPECT_EQ(WordAt(block, offset), 0u) << offset;
    EXPECT_EQ(TextAt(block, 512)[0], '\0');
}

// Unused declarations with equal labels must both stay, as the label alone does not tell them
// apart. Only a declaration marked used looks for an entry to replace.
TEST(AnalyzerSettings, UnusedDeclarationsAppendAndUsedOnesReplaceAfterReset) {
    OpenSettings settings;
    SettingsHostBlock* block = settings.HostBlock();
    settings.DeclareChannel(ChannelId(0, 1), "SCIO", false);
    settings.DeclareChannel(ChannelId(0, 2), "SCIO", false);
    ASSERT_EQ(block->channelCount, 2u);
    EXPECT_STREQ(block->channels[0].label, "SCIO");
    EXPECT_STREQ(block->channels[1].label, "SCIO");
    EXPECT_EQ(block->channels[0].used, 0u);
    // Each entry points to its own channel record. If the two shared one, the second declaration
    // would change the channel of the first.
    EXPECT_NE(block->channels[0].channel, block->channels[1].channel);

    settings.ResetChannelList();
    EXPECT_EQ(block->channelCount, 0u);
    settings.DeclareChannel(ChannelId(7, 9), "SCIO", true);
    ASSERT_EQ(block->channelCount, 1u);
    EXPECT_EQ(block->channels[0].used, 1u);
    // The ChannelId passed in was a temporary that is gone by now, so the entry has to point at a
    // stored copy.
    EXPECT_EQ(block->channels[0].channel->channelIndex, 9u);
    EXPECT_EQ(block->channels[0].channel->deviceId, 7u);
    // Declaring the same label as used again replaces instead of appending.
    settings.DeclareChannel(ChannelId(0, 4), "SCIO", true);
    ASSERT_EQ(block->channelCount, 1u);
    EXPECT_EQ(block->channels[0].channel->channelIndex, 4u);
}

// The match is by prefix and the first hit wins. "TMS" fits both "TMS first" at index 1 and "TMS
// second" at index 2, so only index 1 takes channel 12, the shorter label and the used mark, and
// the count stays 3.
TEST(AnalyzerSettings, UsedDeclarationReplacesTheFirstEntryWhoseLabelStartsWithIt) {
    OpenSettings settings;
    SettingsHostBlock* block = settings.HostBlock();
    settings.DeclareChannel(ChannelId(0, 1), "TDI", false);
    settings.DeclareChannel(ChannelId(0, 2), "TMS first", false);
    settings.DeclareChannel(ChannelId(0, 3), "TMS second", false);
    settings.DeclareChannel(ChannelId(0, 12), "TMS", true);
    ASSERT_EQ(block->channelCount, 3u);
    EXPECT_EQ(block->channels[1].channel->channelIndex, 12u);
    EXPECT_STREQ(block->channels[1].label, "TMS");
    EXPECT_EQ(block->channels[1].used, 1u);
    EXPECT_EQ(block->channels[2].channel->channelIndex, 3u);
    EXPECT_EQ(block->channels[2].used, 0u);
    // A stored label shorter than the given one is no match: a new entry is appended.
    settings.DeclareChannel(ChannelId(0, 5), "TDIX", true);
    ASSERT_EQ(block->channelCount, 4u);
    EXPECT_EQ(block->channels[0].channel->channelIndex, 1u);
    EXPECT_EQ(block->channels[3].used, 1u);
}

TEST(AnalyzerSettings, RedeclaringAfterResetReusesTheDroppedRecords) {
    OpenSettings settings;
    SettingsHostBlock* block = settings.HostBlock();
    for (uint32_t i = 0; i < 5; ++i) settings.DeclareChannel(ChannelId(0, i), "CH", false);
    ChannelId* first = block->channels[0].channel;
    // The count is taken while five records exist, before the reset. An equal count afterwards
    // means the second round of five took its records from the first.
    uint64_t before = platform::AllocationCount();
    settings.ResetChannelList();
    for (uint32_t i = 0; i < 5; ++i) settings.DeclareChannel(ChannelId(0, 10 + i), "CH", false);
    EXPECT_EQ(platform::AllocationCount(), before);  // no record allocated, none leaked
    EXPECT_EQ(block->channels[0].channel, first);
    // The record is the same but its content is new: index 0 became 10, so reuse also overwrites
    // the old channel.
    EXPECT_EQ(first->channelIndex, 10u);
}

TEST(AnalyzerSettings, AdditionsBeyondEachCapacityAreIgnored) {
    OpenSettings settings;
    SettingsHostBlock* block = settings.HostBlock();
    AnalyzerSettingInterface control;
    // One round more than the 64 entries of the channel and control tables; the loop below does
    // the same for the 16 entries of the export tables.
    for (uint32_t i = 0; i < 65; ++i) {
        settings.DeclareChannel(ChannelId(0, i % 16), ("L" + std::to_string(i)).c_str(), false);
        // The 65th registration passes null, so overwriting the last slot instead of ignoring the
        // call would show up in controls[63].
        settings.RegisterInterface(i < 64 ? &control : nullptr);
    }
    for (uint32_t i = 0; i < 17; ++i) {
        settings.AddExportChoice(i, ("choice " + std::to_string(i)).c_str());
        settings.AddExportFileType(i, ("name " + std::to_string(i)).c_str(), "ext");
    }
    EXPECT_EQ(block->channelCount, 64u);
    EXPECT_STREQ(block->channels[63].label, "L63");
    EXPECT_EQ(block->controlCount, 64u);
    EXPECT_EQ(block->controls[63], &control);
    EXPECT_EQ(block->exportChoiceCount, 16u);
    EXPECT_EQ(block->exportChoices[15].id, 15u);
    EXPECT_STREQ(block->exportChoices[15].text, "choice 15");
    EXPECT_EQ(block->exportFileTypeCount, 16u);
    EXPECT_STREQ(block->exportFileTypes[15].name, "name 15");
    // Nothing was written past the last entries of the tables.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(block);
    // Channel entries start at 2048 and take 256 bytes each, so 64 of them end at 18432. From
    // there to the export choices at 32768 the block must still be zero.
    for (size_t offset = 2048 + 64 * 256; offset < 32768; ++offset) ASSERT_EQ(raw[offset], 0) << offset;
    // The same check for file types: 16 entries of 256 bytes from 36864 end at 40960.
    for (size_t offset = 36864 + 16 * 256; offset < 65536; ++offset) ASSERT_EQ(raw[offset], 0) << offset;
    // A full channel table ignores used declarations too, even with a matching label.
    settings.DeclareChannel(ChannelId(0, 9), "L0", true);
    EXPECT_EQ(block->channels[0].used, 0u);
}

// A choice holds its id in the first word and its text from byte 4. A file type holds its id, then
// the extension at byte 4 and the name at byte 128, which is the reverse of the argument order.
// The second file type starts 256 bytes after the first.
TEST(AnalyzerSettings, ExportEntriesSitAtTheirOffsets) {
    OpenSettings settings;
    void* block = settings.HostBlock();
    settings.AddExportChoice(3, "Export as text/csv file");
    settings.AddExportFileType(0, "text", "txt");
    settings.AddExportFileType(5, "csv", "csv");
    EXPECT_EQ(WordAt(block, 4), 1u);
    EXPECT_EQ(WordAt(block, 32768), 3u);
    EXPECT_STREQ(TextAt(block, 32772), "Export as text/csv file");
    EXPECT_EQ(WordAt(block, 8), 2u);
    EXPECT_STREQ(TextAt(block, 36864 + 4), "txt");
    EXPECT_STREQ(TextAt(block, 36864 + 128), "text");
    EXPECT_EQ(WordAt(block, 36864 + 256), 5u);
    EXPECT_STREQ(TextAt(block, 36864 + 256 + 128), "csv");
}

TEST(AnalyzerSettings, TextsLongerThanTheirFieldsAreCutAndTerminated) {
    OpenSettings settings;
    SettingsHostBlock* block = settings.HostBlock();
    std::string longText(2000, 'x');
    settings.DeclareChannel(NoChannel, longText.c_str(), false);
    settings.AddExportChoice(0, longText.c_str());
    settings.AddExportFileType(0, "name", longText.c_str());
    settings.AddExportFileType(0, longText.c_str(), "e");
    settings.SetErrorMessage(longText.c_str());
    // Each count is one less than the field's size, because the last byte is kept for the
    // terminator. The extension runs from byte 4 to the name at byte 128, which is 124 bytes and
    // so 123 characters.
    struct Field {
        const char* text;
        size_t characters;
    } fields[] = {
        {block->channels[0].label, 63},
        {block->exportChoices[0].text, 127},
        {block->exportFileTypes[0].extension, 123},
        {block->exportFileTypes[1].name, 127},
        {block->errorText, 255},
    };
    for (const Field& field : fields) EXPECT_EQ(std::string(field.text), std::string(field.characters, 'x'));
    // The cut extension left the name that follows it intact.
    EXPECT_STREQ(block->exportFileTypes[0].name, "name");
    // The next field's bytes after the error text are the untouched blob length.
    EXPECT_EQ(block->blob.length, 0u);
}

TEST(AnalyzerSettings, CopyBoundedTextCutsAtTheLastByteOfTheField) {
    struct Case {
        const char* text;
        size_t capacity;
        const char* expected;
    } cases[] = {
        {"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"abc", 1, ""}, {"", 4, ""}, {nullptr, 4, ""},
    };
    for (const Case& c : cases) {
        char field[8];
        // The filler makes a missing terminator and a write past the capacity both visible. With
        // capacity 4, "abcd" must become "abc" plus a terminator, and bytes 4 to 7 must stay '#'.
        // Capacity 1 leaves room for the terminator alone, and null text counts as empty.
        std::memset(field, '#', sizeof(field));
        CopyBoundedText(field, c.capacity, c.text);
        EXPECT_STREQ(field, c.expected) << c.capacity;
        for (size_t i = c.capacity; i < sizeof(field); ++i) EXPECT_EQ(field[i], '#') << "wrote past the field";
    }
}

TEST(AnalyzerSettings, ErrorMessageStaysUntilReplaced) {
    OpenSettings settings;
    settings.SetErrorMessage("first reason, rather long");
    settings.SetErrorMessage("second");
    // The shorter text must bring its own terminator, or the tail of the longer first message
    // would show after it.
    EXPECT_STREQ(TextAt(settings.HostBlock(), 512), "second");
}

// Indexes from 16 up all count as NoChannel, so 16 equals 0x7FFFFFFF, while 15 is still a real
// channel. The device id takes no part: devices 1 and 0xFFFF with index 3 are equal.
TEST(ChannelId, EqualityComparesOnlyTheCanonicalIndex) {
    struct Case {
        ChannelId a;
        ChannelId b;
        bool equal;
    } cases[] = {
        {ChannelId(0, 20), NoChannel, true},
        {ChannelId(1, 3), ChannelId(0xFFFF, 3), true},
        {ChannelId(0, 16), ChannelId(5, 0x7FFFFFFF), true},
        {ChannelId(0, 3), ChannelId(0, 4), false},
        {ChannelId(0, 15), NoChannel, false},
        {ChannelId(0, 0), NoChannel, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.channelIndex << " vs " << c.b.channelIndex;
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    ChannelId copy = ChannelId(0x0000000500000007ull, 2);
    // The id uses more than 32 bits, so storing it in a narrower field would lose the upper 5.
    EXPECT_EQ(copy.deviceId, 0x0000000500000007ull);
    EXPECT_EQ(copy.channelIndex, 2u);
}

TEST(ChannelId, HasDuplicateChannelsIgnoresNoChannel) {
    const ChannelId mixed[] = {ChannelId(0, 1), NoChannel, ChannelId(0, 4), NoChannel, ChannelId(0, 6)};
    const ChannelId repeated[] = {ChannelId(0, 2), ChannelId(0, 5), ChannelId(9, 2)};
    const ChannelId outOfRange[] = {ChannelId(0, 16), ChannelId(0, 16), ChannelId(0, 99)};
    EXPECT_FALSE(HasDuplicateChannels(mixed, 5));
    EXPECT_TRUE(HasDuplicateChannels(repeated, 3));
    // The count limits the search: entries 2 and 5 differ, and the repeat of 2 sits in the third
    // place, on another device.
    EXPECT_FALSE(HasDuplicateChannels(repeated, 2));
    EXPECT_FALSE(HasDuplicateChannels(repeated, 1));
    // Indexes 16 and 99 compare equal to NoChannel, so repeating them is no conflict.
    EXPECT_FALSE(HasDuplicateChannels(outOfRange, 3));
    EXPECT_FALSE(HasDuplicateChannels(nullptr, 0));
}

TEST(AnalyzerSettings, PublishCopiesTheArchiveDataAndItsLength) {
    OpenSettings settings;
    SettingsArchive archive;
    // Thirteen numbers of four bytes give the 52 bytes expected below, and each number differs so
    // that a shifted copy would not match.
    for (uint32_t i = 0; i < 13; ++i) ASSERT_TRUE(archive.WriteNumber(0x01010101u * (i + 1)));
    SettingsBlobRecord* record = settings.PublishSettingsBlob(archive.RawBlob());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(record), reinterpret_cast<uint8_t*>(settings.HostBlock()) + 768);
    EXPECT_EQ(WordAt(settings.HostBlock(), 768), 52u);
    // The data starts at byte 16 of the archive's buffer but directly after the four-byte length
    // in the record, hence 772 against 768.
    EXPECT_EQ(std::memcmp(TextAt(settings.HostBlock(), 772), archive.RawBlob() + 16, 52), 0);
    EXPECT_EQ(WordAt(settings.HostBlock(), 772 + 52), 0u);  // nothing beyond the length

    // Without an archive buffer an empty blob is published.
    EXPECT_EQ(settings.PublishSettingsBlob(nullptr), record);
    // The record still holds the earlier bytes' place, so the zero length is what marks the blob
    // as empty.
    EXPECT_EQ(record->length, 0u);
}

TEST(AnalyzerSettings, PublishNeverClaimsMoreThanTheRecordHolds) {
    OpenSettings settings;
    uint8_t raw[1280] = {};
    // The header claims 5000 bytes while a record holds 1024. The length must be cut together with
    // the copy, or a reader trusting it would run past the record.
    uint32_t length = 5000;
    std::memcpy(raw, &length, sizeof(length));
    std::memset(raw + 16, 0xAB, 1024);
    SettingsBlobRecord* record = settings.PublishSettingsBlob(raw);
    EXPECT_EQ(record->length, 1024u);
    EXPECT_EQ(record->bytes[1023], 0xAB);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(settings.HostBlock())[772 + 1024], 0);
}

TEST(AnalyzerSettings, FailedAllocationsLeaveAnUnusableButHarmlessObject) {
    // Makes the next allocation fail, which is the host block of the object built below. The calls
    // that follow must then return without touching a block.
    platform::FailAllocationAfter(1);
    OpenSettings broken;
    EXPECT_FALSE(broken.IsUsable());
    broken.DeclareChannel(NoChannel, "SCIO", true);
    broken.AddExportChoice(0, "x");
    broken.AddExportFileType(0, "x", "x");
    broken.RegisterInterface(nullptr);
    broken.SetErrorMessage("x");
    broken.ResetChannelList();
    EXPECT_EQ(broken.PublishSettingsBlob(nullptr), nullptr);

    // A record that cannot be allocated leaves the declaration out instead of a null entry.
    OpenSettings settings;
    // The block of this object already exists, so the failure now hits the channel record. It
    // applies to one allocation, which is why the same declaration succeeds on the second try.
    platform::FailAllocationAfter(1);
    settings.DeclareChannel(ChannelId(0, 1), "TMS", false);
    EXPECT_EQ(settings.HostBlock()->channelCount, 0u);
    settings.DeclareChannel(ChannelId(0, 1), "TMS", false);
    EXPECT_EQ(settings.HostBlock()->channelCount, 1u);
    EXPECT_NE(settings.HostBlock()->channels[0].channel, nullptr);
}

}  // namespace
