/*
 * Checks the byte layout and the bounds of SettingsArchive, and the table-driven WriteBlobItems
 * and ReadBlobItems on top of it. The tests look at RawBlob() directly: a 32-bit write length at
 * byte 0, a 32-bit read offset at byte 4 and the items from byte 16. Writes append at the length,
 * reads advance the offset, and LoadBlob takes in 1024 stored bytes and starts reading at 0. Items
 * carry no type or size, so a reader has to ask for them in the order they were written.
 */
#include <analyzer_framework/settings_archive.h>
#include <analyzer_framework/settings_blob_layout.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// RawBlob() must not be null here, so an archive without a buffer cannot be passed.
uint32_t WriteLength(const SettingsArchive& archive) {
    uint32_t value;
    std::memcpy(&value, archive.RawBlob(), sizeof(value));
    return value;
}

uint32_t ReadOffset(const SettingsArchive& archive) {
    uint32_t value;
    std::memcpy(&value, archive.RawBlob() + 4, sizeof(value));
    return value;
}

std::vector<uint8_t> Data(const SettingsArchive& archive) {
    const uint8_t* data = archive.RawBlob() + 16;
    return std::vector<uint8_t>(data, data + WriteLength(archive));
}

TEST(SettingsArchive, FreshArchiveHasNothingToRead) {
    SettingsArchive archive;
    ASSERT_NE(archive.RawBlob(), nullptr);
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(archive.RawBlob()[i], 0) << i;
    ChannelId channel = NoChannel;
    uint32_t number = 77;
    const char* text = nullptr;
    EXPECT_FALSE(archive.ReadChannel(channel));
    EXPECT_FALSE(archive.ReadNumber(number));
    EXPECT_FALSE(archive.ReadText(text));
    EXPECT_EQ(channel.channelIndex, 0xFFFFFFFFu);
    EXPECT_EQ(number, 77u);
    EXPECT_EQ(text, nullptr);
}

TEST(SettingsArchive, WritesStopAtTheBoundAndLeaveTheArchiveUnchanged) {
    const std::string text127(127, 't');
    struct Case {
        const char* what;
        bool (*write)(SettingsArchive&);
        int fitting;
        // A write is taken while the resulting length stays below 1008, which is 1024 less the 16
        // header bytes. 125 channels of 8 bytes make 1000 and one more would make 1008; 251
        // numbers make 1004; seven texts of 127 characters and a zero make 896 and the eighth
        // would make 1024.
        uint32_t lengthWhenFull;
    } cases[] = {
        {"channels", [](SettingsArchive& a) { return a.WriteChannel(ChannelId(5, 3)); }, 125, 1000},
        {"numbers", [](SettingsArchive& a) { return a.WriteNumber(9); }, 251, 1004},
        {"127-character texts", [](SettingsArchive& a) { return a.WriteText(std::string(127, 't').c_str()); }, 7, 896},
    };
    for (const Case& c : cases) {
        SettingsArchive archive;
        for (int i = 0; i < c.fitting; ++i) ASSERT_TRUE(c.write(archive)) << c.what << " " << i;
        EXPECT_EQ(WriteLength(archive), c.lengthWhenFull) << c.what;
        std::vector<uint8_t> before = Data(archive);
        EXPECT_FALSE(c.write(archive)) << c.what;
        EXPECT_EQ(Data(archive), before) << c.what;
        // Data() ends at the write length, so the byte behind it is checked separately: a refused
        // write must not leave part of its item there.
        EXPECT_EQ(archive.RawBlob()[16 + c.lengthWhenFull], 0) << c.what;
    }
    // After the eighth long text is refused, 110 characters still fit exactly.
    SettingsArchive archive;
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(archive.WriteText(text127.c_str()));
    EXPECT_FALSE(archive.WriteText(text127.c_str()));
    // 896 bytes are in use; 110 characters and the zero add 111, giving 1007, the largest length a
    // write can reach.
    EXPECT_TRUE(archive.WriteText(std::string(110, 'u').c_str()));
    EXPECT_EQ(WriteLength(archive), 1007u);
    EXPECT_FALSE(archive.WriteText(""));
    EXPECT_FALSE(archive.WriteNumber(1));
}

TEST(SettingsArchive, TextLongerThanAnItemIsRefused) {
    SettingsArchive archive;
    ASSERT_TRUE(archive.WriteNumber(1));
    // The item limit is 128 bytes including the zero, so 127 characters are the most. There is
    // plenty of room here, so the refusal comes from the item size and not from the archive bound.
    EXPECT_FALSE(archive.WriteText(std::string(128, 'x').c_str()));
    EXPECT_FALSE(archive.WriteText(std::string(600, 'x').c_str()));
    EXPECT_EQ(WriteLength(archive), 4u);
    EXPECT_EQ(archive.RawBlob()[16 + 4], 0);
    EXPECT_FALSE(archive.WriteText(nullptr));
    EXPECT_TRUE(archive.WriteText(std::string(127, 'x').c_str()));
    EXPECT_EQ(WriteLength(archive), 4u + 128u);
    EXPECT_EQ(archive.RawBlob()[16 + 4 + 127], 0);
}

TEST(SettingsArchive, ItemsAreLittleEndianWithoutFraming) {
    SettingsArchive archive;
    // The channel index goes first, then the low 32 bits of the device id; the high half, 5 here,
    // is not stored.
    ASSERT_TRUE(archive.WriteChannel(ChannelId(0x0000000500000007ull, 2)));
    ASSERT_TRUE(archive.WriteNumber(1));
    EXPECT_EQ(Data(archive), (std::vector<uint8_t>{0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0}));
    ASSERT_TRUE(archive.WriteText("ab"));
    EXPECT_EQ(WriteLength(archive), 15u);
    EXPECT_EQ(std::memcmp(archive.RawBlob() + 16 + 12, "ab", 3), 0);
}

TEST(SettingsArchive, LoadedChannelKeepsTheHighHalfOfDeviceId) {
    uint8_t stored[1024] = {0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x01, 0, 0, 0};
    SettingsArchive archive;
    archive.LoadBlob(stored);
    // Loading cannot tell how much of the blob was really filled, so the length becomes the full
    // 1024 and trailing zeros are readable as items.
    EXPECT_EQ(WriteLength(archive), 1024u);
    EXPECT_EQ(ReadOffset(archive), 0u);
    ChannelId channel = NoChannel;
    ASSERT_TRUE(archive.ReadChannel(channel));
    EXPECT_EQ(channel.channelIndex, 2u);
    // Only the low half is replaced on reading, so the upper 32 bits are those channel held from
    // NoChannel.
    EXPECT_EQ(channel.deviceId, 0xFFFFFFFF00000007ull);
    uint32_t number = 0;
    ASSERT_TRUE(archive.ReadNumber(number));
    EXPECT_EQ(number, 1u);
    // One number more than was stored reads the host's bytes behind it.
    number = 99;
    EXPECT_TRUE(archive.ReadNumber(number));
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(ReadOffset(archive), 16u);
}

TEST(SettingsArchive, ReadsNeverPassTheWriteLength) {
    SettingsArchive archive;
    ASSERT_TRUE(archive.WriteNumber(0x41414141));  // four text characters, no terminator
    const char* text = nullptr;
    // The fresh buffer holds zeros behind these four bytes, so a search that ran past the write
    // length would find a terminator and succeed.
    EXPECT_FALSE(archive.ReadText(text));
    ChannelId channel(0, 4);
    EXPECT_FALSE(archive.ReadChannel(channel));
    EXPECT_EQ(channel.channelIndex, 4u);
    EXPECT_EQ(ReadOffset(archive), 0u);
    uint32_t number = 0;
    ASSERT_TRUE(archive.ReadNumber(number));
    EXPECT_EQ(number, 0x41414141u);
    EXPECT_FALSE(archive.ReadNumber(number));
    EXPECT_EQ(ReadOffset(archive), 4u);

    // 1024 loaded bytes without a zero hold no text; the reads after it start at byte 0.
    std::vector<uint8_t> stored(1024, 0x5A);
    SettingsArchive loaded;
    loaded.LoadBlob(stored.data());
    EXPECT_FALSE(loaded.ReadText(text));
    EXPECT_TRUE(loaded.ReadChannel(channel));
    EXPECT_EQ(channel.channelIndex, 0x5A5A5A5Au);
    // The last loaded word is readable, the one after it is not.
    for (int i = 0; i < 254; ++i) ASSERT_TRUE(loaded.ReadNumber(number));
    EXPECT_FALSE(loaded.ReadNumber(number));
    EXPECT_FALSE(loaded.ReadText(text));
}

TEST(SettingsArchive, ReadTextHandsOutTheTextInsideTheBuffer) {
    uint8_t stored[1024] = {};
    std::memcpy(stored, "VorlixUnioAnalyzer\0\x03\0\0\0", 23);
    SettingsArchive archive;
    archive.LoadBlob(stored);
    const char* text = nullptr;
    ASSERT_TRUE(archive.ReadText(text));
    EXPECT_STREQ(text, "VorlixUnioAnalyzer");
    // The text is not copied out: the pointer leads into the archive's buffer, so a caller that
    // needs the text after another LoadBlob has to copy it.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(text), archive.RawBlob() + 16);
    EXPECT_EQ(ReadOffset(archive), 19u);
    uint32_t number = 0;
    ASSERT_TRUE(archive.ReadNumber(number));
    EXPECT_EQ(number, 3u);
    // An empty text is a single zero byte.
    ASSERT_TRUE(archive.ReadText(text));
    EXPECT_STREQ(text, "");
    EXPECT_EQ(ReadOffset(archive), 24u);
}

TEST(SettingsArchive, NoBufferOrNoStoredBytesMeansEveryCallFails) {
    platform::FailAllocationAfter(1);
    SettingsArchive broken;
    EXPECT_EQ(broken.RawBlob(), nullptr);
    uint8_t stored[1024] = {1};
    broken.LoadBlob(stored);
    uint32_t number = 5;
    ChannelId channel = NoChannel;
    const char* text = nullptr;
    EXPECT_FALSE(broken.WriteText("x"));
    EXPECT_FALSE(broken.WriteChannel(channel));
    EXPECT_FALSE(broken.WriteNumber(1));
    EXPECT_FALSE(broken.ReadText(text));
    EXPECT_FALSE(broken.ReadChannel(channel));
    EXPECT_FALSE(broken.ReadNumber(number));

    // The hook is not reset first, so this relies on one allocation failing and the next
    // succeeding.
    SettingsArchive archive;
    archive.LoadBlob(nullptr);
    EXPECT_EQ(WriteLength(archive), 0u);
    EXPECT_FALSE(archive.ReadNumber(number));
    EXPECT_EQ(number, 5u);
}

TEST(SettingsArchive, CorruptedWordsInTheBufferCannotSendAccessesOutside) {
    SettingsArchive archive;
    uint8_t* raw = archive.RawBlob();
    // This value wraps: 0xFFFFFFFC plus 4 is 0 in 32 bits, so a check that adds length and size
    // and compares the sum with the bound would let the number through.
    uint32_t huge = 0xFFFFFFFCu;
    std::memcpy(raw, &huge, 4);  // writeLength
    EXPECT_FALSE(archive.WriteNumber(1));
    EXPECT_FALSE(archive.WriteChannel(NoChannel));
    EXPECT_FALSE(archive.WriteText("abc"));
    // With both words huge, comparing the offset with the write length alone does not help; the
    // fixed end of the buffer has to be checked too.
    std::memcpy(raw + 4, &huge, 4);  // readOffset
    uint32_t number = 0;
    EXPECT_FALSE(archive.ReadNumber(number));
    const char* text = nullptr;
    EXPECT_FALSE(archive.ReadText(text));
}

// A layout table drives both directions: what is written is read back item by item, and a
// number at or above its limit is skipped, keeping what it held.
struct LayoutSettings {
    ChannelId first = NoChannel;
    ChannelId second = NoChannel;
    int32_t mode = 3;
    int32_t flag = 0;
};
using LayoutItem = BlobItem<LayoutSettings>;
// The order of the entries is the stored format. The last argument of Number is an exclusive
// limit, so 7 is the highest mode and 1 the highest flag.
constexpr LayoutItem Layout[] = {LayoutItem::Tag("LayoutTag"), LayoutItem::Channel(&LayoutSettings::first),
                                 LayoutItem::Number(&LayoutSettings::mode, 8),
                                 LayoutItem::Channel(&LayoutSettings::second),
                                 LayoutItem::Number(&LayoutSettings::flag, 2)};

TEST(SettingsBlobLayout, StoreAndRestoreFollowOneTable) {
    LayoutSettings stored{ChannelId(0, 4), ChannelId(0x1234, 9), 5, 1};
    SettingsArchive out;
    WriteBlobItems(out, stored, Layout);
    // "LayoutTag" with its terminating zero, a channel, a number, a channel, a number.
    EXPECT_EQ(WriteLength(out), 10u + 8 + 4 + 8 + 4);

    std::vector<uint8_t> blob(out.RawBlob() + 16, out.RawBlob() + 16 + 1024);
    LayoutSettings restored;
    SettingsArchive in;
    in.LoadBlob(blob.data());
    ReadBlobItems(in, restored, Layout);
    EXPECT_EQ(restored.first.channelIndex, 4u);
    EXPECT_EQ(restored.second.channelIndex, 9u);
    EXPECT_EQ(static_cast<uint32_t>(restored.second.deviceId), 0x1234u);
    EXPECT_EQ(restored.mode, 5);
    EXPECT_EQ(restored.flag, 1);

    // mode 8 is at its limit, flag 7 above: both keep what they held.
    LayoutSettings other{ChannelId(0, 1), ChannelId(0, 2), 8, 7};
    SettingsArchive bad;
    WriteBlobItems(bad, other, Layout);
    std::vector<uint8_t> badBlob(bad.RawBlob() + 16, bad.RawBlob() + 16 + 1024);
    SettingsArchive badIn;
    badIn.LoadBlob(badBlob.data());
    ReadBlobItems(badIn, restored, Layout);
    // A skipped number still uses up its 4 bytes: the channel behind mode would come out wrong
    // otherwise.
    EXPECT_EQ(restored.second.channelIndex, 2u);
    EXPECT_EQ(restored.mode, 5);
    EXPECT_EQ(restored.flag, 1);
}

}  // namespace
