/*
 * Drives the settings object as a host would, calling its numbered slots for apply (1), restore
 * (2) and store (3), and checks what it publishes in its host block. A channel travels from the
 * control through apply into the settings, through store into a blob of tag plus eight channel
 * bytes, and through restore back into both settings and control. Only the low half of the device
 * id makes that trip. Further tests feed random stored bytes and make allocations fail; the
 * injected failure is global state, so it is switched off with 0 after each use.
 */
#include <gtest/gtest.h>

#include "support/slot_call.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "unio_analyzer_settings.h"

namespace {

using ApplySlot = bool(SLOT_CALL*)(void*);
using RestoreSlot = void(SLOT_CALL*)(void*, const uint8_t*);
using StoreSlot = SettingsBlobRecord*(SLOT_CALL*)(void*);

// Copies the bytes out because the record lies inside the host block of the settings, so the
// result stays valid when that object is gone or stores again.
std::vector<uint8_t> Stored(UnioAnalyzerSettings& settings) {
    SettingsBlobRecord* record = SlotOf<StoreSlot>(&settings, 3)(&settings);
    return std::vector<uint8_t>(record->bytes, record->bytes + record->length);
}

// The 1024 bytes a host hands back: the blob, then zeros.
std::vector<uint8_t> Padded(const std::vector<uint8_t>& blob) {
    // The blob must not exceed 1024 bytes, as the copy below has no check of its own; stored blobs
    // here are 27 bytes long.
    std::vector<uint8_t> area(1024, 0);
    std::memcpy(area.data(), blob.data(), blob.size());
    return area;
}

// The slot receives a bare pointer and no length, so callers pass a full 1024-byte area, not just
// the blob.
void Restore(UnioAnalyzerSettings& settings, const std::vector<uint8_t>& area) {
    SlotOf<RestoreSlot>(&settings, 2)(&settings, area.data());
}

TEST(UnioAnalyzerSettings, FreshDialog) {
    UnioAnalyzerSettings settings;
    ASSERT_TRUE(settings.IsUsable());
    EXPECT_EQ(settings.channel.channelIndex, 0xFFFFFFFFu);
    EXPECT_EQ(settings.channel.deviceId, 0xFFFFFFFFFFFFFFFFull);
    SettingsHostBlock* block = settings.HostBlock();
    ASSERT_EQ(block->channelCount, 1u);
    EXPECT_STREQ(block->channels[0].label, "SCIO");
    // The channel is listed from construction on, but counts as used only after an apply or a
    // restore.
    EXPECT_EQ(block->channels[0].used, 0u);
    EXPECT_EQ(*block->channels[0].channel, NoChannel);

    ASSERT_EQ(block->controlCount, 1u);
    auto* control = static_cast<AnalyzerSettingInterfaceChannel*>(block->controls[0]);
    EXPECT_EQ(control, settings.channelControl);
    EXPECT_EQ(control->InterfaceKind(), 1);
    EXPECT_STREQ(control->HostBlock()->title, "SCIO");
    EXPECT_STREQ(control->HostBlock()->tooltip, "SCIO");
    EXPECT_EQ(control->ChannelBlock()->noChannelAllowed, 0u);
    EXPECT_EQ(control->SelectedChannel().channelIndex, 0xFFFFFFFFu);

    ASSERT_EQ(block->exportChoiceCount, 1u);
    EXPECT_EQ(block->exportChoices[0].id, 0u);
    EXPECT_STREQ(block->exportChoices[0].text, "Export as text/csv file");
    ASSERT_EQ(block->exportFileTypeCount, 2u);
    EXPECT_STREQ(block->exportFileTypes[0].name, "text");
    EXPECT_STREQ(block->exportFileTypes[0].extension, "txt");
    EXPECT_STREQ(block->exportFileTypes[1].name, "csv");
    EXPECT_STREQ(block->exportFileTypes[1].extension, "csv");
    EXPECT_EQ(block->exportFileTypes[1].id, 0u);
    EXPECT_EQ(block->errorText[0], '\0');
    EXPECT_EQ(block->blob.length, 0u);
}

TEST(UnioAnalyzerSettings, ApplyTakesAnyChannelAndDeclaresItUsed) {
    UnioAnalyzerSettings settings;
    SettingsHostBlock* block = settings.HostBlock();
    // The repeated channel shows that applying twice leaves one entry instead of adding a second.
    // NoChannel comes last and is accepted and marked used as well, although the control reports
    // noChannelAllowed as 0.
    for (ChannelId chosen : {ChannelId(0, 5), ChannelId(0, 5), NoChannel}) {
        settings.channelControl->SelectChannel(chosen);
        EXPECT_TRUE(SlotOf<ApplySlot>(&settings, 1)(&settings));
        EXPECT_EQ(settings.channel.channelIndex, chosen.channelIndex);
        ASSERT_EQ(block->channelCount, 1u);
        EXPECT_EQ(block->channels[0].used, 1u);
        EXPECT_STREQ(block->channels[0].label, "SCIO");
        EXPECT_EQ(block->channels[0].channel->channelIndex, chosen.channelIndex);
    }
    EXPECT_EQ(block->errorText[0], '\0');
}

TEST(UnioAnalyzerSettings, StoreWritesTheTagThenTheChannel) {
    UnioAnalyzerSettings settings;
    // Both halves of the device id are non-zero, so the expected bytes show which is kept: index
    // 3, then low half 2, each as four little-endian bytes. The high half 1 is not stored, giving
    // 19 + 8 = 27 bytes.
    settings.channelControl->SelectChannel(ChannelId(0x0000000100000002ull, 3));
    ASSERT_TRUE(settings.ApplyInterfaces());
    SettingsBlobRecord* record = SlotOf<StoreSlot>(&settings, 3)(&settings);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(record), reinterpret_cast<uint8_t*>(settings.HostBlock()) + 768);
    ASSERT_EQ(record->length, 27u);
    std::vector<uint8_t> expected(UnioSettingsTag, UnioSettingsTag + 19);
    for (uint8_t byte : {3, 0, 0, 0, 2, 0, 0, 0}) expected.push_back(byte);
    EXPECT_EQ(std::vector<uint8_t>(record->bytes, record->bytes + 27), expected);
}

TEST(UnioAnalyzerSettings, RestoreKeepsTheHighHalfOfDeviceIdAndIgnoresTheTag) {
    std::vector<uint8_t> blob(UnioSettingsTag, UnioSettingsTag + 19);
    for (uint8_t byte : {3, 0, 0, 0, 2, 0, 0, 0}) blob.push_back(byte);
    std::vector<uint8_t> otherTag = blob;
    // Replaces just the 18 characters and leaves the zero at byte 18, so the text still ends where
    // the channel begins.
    std::memcpy(otherTag.data(), "SomeOtherAnalyzer!", 18);

    for (const std::vector<uint8_t>* stored : {&blob, &otherTag}) {
        UnioAnalyzerSettings settings;
        Restore(settings, Padded(*stored));
        EXPECT_EQ(settings.channel.channelIndex, 3u);
        // The stored low half 2 replaces only the lower 32 bits; the upper ones are still those of
        // NoChannel, which fresh settings start with.
        EXPECT_EQ(settings.channel.deviceId, 0xFFFFFFFF00000002ull);
        SettingsHostBlock* block = settings.HostBlock();
        ASSERT_EQ(block->channelCount, 1u);
        EXPECT_EQ(block->channels[0].used, 1u);
        EXPECT_EQ(block->channels[0].channel->channelIndex, 3u);
        EXPECT_EQ(settings.channelControl->SelectedChannel().channelIndex, 3u);
        EXPECT_EQ(settings.channelControl->SelectedChannel().deviceId, 0xFFFFFFFF00000002ull);
    }
}

TEST(UnioAnalyzerSettings, RestoreWithoutAnyTextReadsTheChannelFromTheStart) {
    // Not a single zero byte, so no text item: the first eight bytes are the channel.
    std::vector<uint8_t> area(1024, 0x11);
    // Makes the lowest byte differ from the rest: bytes 09 11 11 11 read as index 0x11111109,
    // which proves both the start position and the byte order.
    area[0] = 9;
    UnioAnalyzerSettings settings;
    Restore(settings, area);
    EXPECT_EQ(settings.channel.channelIndex, 0x11111109u);
    EXPECT_EQ(settings.channel.deviceId, 0xFFFFFFFF11111111ull);

    // A text that leaves fewer than eight bytes gives no channel: it stays as it was.
    std::vector<uint8_t> late(1024, 'a');
    // The text takes bytes 0 to 1019 including its zero, which leaves 4 of the 8 bytes a channel
    // needs.
    late[1019] = 0;
    UnioAnalyzerSettings unchanged;
    Restore(unchanged, late);
    EXPECT_EQ(unchanged.channel, NoChannel);
    // Even a restore that finds no channel declares the entry used.
    EXPECT_EQ(unchanged.HostBlock()->channels[0].used, 1u);
}

TEST(UnioAnalyzerSettings, AnyStoredBytesRestoreSafelyAndStoreStably) {
    // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(20240613);
    std::vector<uint8_t> area(1024);
    for (int round = 0; round < 300; ++round) {
        for (uint8_t& byte : area) byte = static_cast<uint8_t>(random());
        // Short texts now and then, so the channel also comes from after a tag.
        if (round % 3 == 0) area[random() % 40] = 0;
        UnioAnalyzerSettings settings;
        Restore(settings, area);
        ASSERT_EQ(settings.HostBlock()->channelCount, 1u);
        ASSERT_EQ(settings.HostBlock()->channels[0].used, 1u);
        std::vector<uint8_t> first = Stored(settings);
        ASSERT_EQ(first.size(), 27u);
        ASSERT_EQ(std::memcmp(first.data(), UnioSettingsTag, 19), 0);

        UnioAnalyzerSettings again;
        Restore(again, Padded(first));
        // Compares stored bytes, since whatever the random area held, its first store must already
        // be in the form that further restores and stores preserve.
        ASSERT_EQ(Stored(again), first) << "round " << round;
    }
}

TEST(UnioAnalyzerSettings, StoreWithoutAnArchivePublishesAnEmptyBlob) {
    UnioAnalyzerSettings settings;
    // Set after construction, so that the count of 1 hits the first allocation made by the store
    // and not one of the constructor's.
    platform::FailAllocationAfter(1);
    SettingsBlobRecord* record = settings.StoreSettings();
    platform::FailAllocationAfter(0);
    ASSERT_EQ(record, &settings.HostBlock()->blob);
    EXPECT_EQ(record->length, 0u);
    // A restore whose archive cannot be allocated keeps the channel.
    settings.channelControl->SelectChannel(ChannelId(0, 2));
    // Carries the selection from the control into settings.channel, the value the restore must
    // leave alone.
    settings.ApplyInterfaces();
    platform::FailAllocationAfter(1);
    // Read normally, an area of zeros would give channel index 0, so index 2 afterwards shows that
    // nothing was taken from it.
    Restore(settings, std::vector<uint8_t>(1024, 0));
    platform::FailAllocationAfter(0);
    EXPECT_EQ(settings.channel.channelIndex, 2u);
}

TEST(UnioAnalyzerSettings, EveryFailedAllocationInTheConstructorShowsAsUnusable) {
    // Moves the failure one allocation further each round until a construction succeeds, so each
    // allocation of the constructor gets its turn. The limit of 50 ends the loop if the settings
    // never become usable.
    uint64_t failing = 1;
    for (;; ++failing) {
        ASSERT_LT(failing, 50u);
        platform::FailAllocationAfter(failing);
        auto* settings = new UnioAnalyzerSettings();
        platform::FailAllocationAfter(0);
        // Read before the slot 0 call below, which takes the place of delete for this object;
        // settings must not be touched after it.
        bool usable = settings->IsUsable();
        // Whatever is missing, the slots do no harm.
        settings->ApplyInterfaces();
        settings->StoreSettings();
        settings->RestoreSettings(std::vector<uint8_t>(1024, 0).data());
        SlotOf<void*(SLOT_CALL*)(void*, uint32_t)>(settings, 0)(settings, 1);
        if (usable) break;  // this construction needed fewer allocations than failing
    }
    EXPECT_GT(failing, 1u);  // the first allocation, the block, made it unusable
}

}  // namespace
