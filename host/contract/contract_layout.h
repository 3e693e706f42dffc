// The host's own description of the plug-in contract: every block and record the host
// reads or writes, by byte offset, and the slot numbers of each class. Written from the
// contract alone, never from the framework's headers, so a layout fault on either side
// shows up as a failing test.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(sizeof(void*) == 4, "the host reads 32-bit layouts and runs only as a 32-bit program");

namespace contract {

constexpr uint32_t ChannelCount = 16;  // capture channels 0..15
constexpr uint32_t NoChannelIndex = 0xFFFFFFFFu;
constexpr uint64_t NoChannelDevice = 0xFFFFFFFFFFFFFFFFull;

// Slot numbers (entries of the object's virtual table).
namespace analyzer_slot {
constexpr unsigned Destroy = 0, RunAnalysis = 1, GenerateSimulation = 2, MinimumSampleRate = 3, GetAnalyzerName = 4,
                   WantsRerun = 5, PrepareResults = 6;
}
namespace results_slot {
constexpr unsigned Destroy = 0, BuildBubbleText = 1, ExportToFile = 2, BuildFrameTableText = 3,
                   BuildPacketTableText = 4, BuildTransactionTableText = 5;
}
namespace settings_slot {
constexpr unsigned Destroy = 0, ApplyInterfaces = 1, RestoreSettings = 2, StoreSettings = 3;
}
namespace control_slot {
constexpr unsigned Destroy = 0, InterfaceKind = 1;
}

enum class ControlKind : int32_t { Plain = 0, Channel = 1, NumberList = 2 };

#pragma pack(push, 1)

// 16 bytes; equality is by channelIndex, every index of 16 or more meaning none.
struct ChannelRecord {
    uint64_t deviceId;
    uint32_t channelIndex;
    uint32_t unused;
};
static_assert(sizeof(ChannelRecord) == 16 && offsetof(ChannelRecord, channelIndex) == 8);

struct ChunkEntry {
    uint64_t startPosition;
    uint32_t* runWords;       // 16384 words
    uint64_t* positionIndex;  // 512 positions
};
static_assert(sizeof(ChunkEntry) == 16 && offsetof(ChunkEntry, runWords) == 8 &&
              offsetof(ChunkEntry, positionIndex) == 12);

constexpr uint32_t WordsPerChunk = 16384;
constexpr uint32_t WordsPerIndexEntry = 32;
constexpr uint32_t IndexEntriesPerChunk = WordsPerChunk / WordsPerIndexEntry;
constexpr uint32_t RunLevelBit = 0x80000000u;
constexpr uint32_t RunLengthMask = 0x7FFFFFFFu;

struct RunStoreHeader {
    uint8_t captureWords[48];
    ChunkEntry* chunkTable;
    uint32_t chunkCount;
    uint32_t runCount;
    uint32_t reserved;
    uint64_t endPosition;  // hundredths of a sample
};
static_assert(sizeof(RunStoreHeader) == 72 && offsetof(RunStoreHeader, chunkTable) == 48 &&
              offsetof(RunStoreHeader, chunkCount) == 52 && offsetof(RunStoreHeader, runCount) == 56 &&
              offsetof(RunStoreHeader, endPosition) == 64);

struct CaptureInfo {
    int64_t referencePosition;
    uint8_t notInterpreted0[32];
    uint32_t sampleRate;
    uint8_t notInterpreted1[4];
    ChunkEntry* chunkTables[ChannelCount];
    uint32_t chunkCounts[ChannelCount];
    uint32_t runCounts[ChannelCount];
    uint64_t endPositions[ChannelCount];
};
static_assert(sizeof(CaptureInfo) == 368 && offsetof(CaptureInfo, sampleRate) == 40 &&
              offsetof(CaptureInfo, chunkTables) == 48 && offsetof(CaptureInfo, chunkCounts) == 112 &&
              offsetof(CaptureInfo, runCounts) == 176 && offsetof(CaptureInfo, endPositions) == 240);

#pragma pack(pop)

// AnalyzerHostBlock (512 bytes).
namespace analyzer_block {
constexpr size_t Size = 512;
constexpr size_t CaptureInfo = 256, SettingsObject = 260, ResultsObject = 264, StopFlag = 272, RepeatCount = 276,
                 LastProgress = 280, Analyzer2Marker = 304;
}  // namespace analyzer_block

// ResultFrame (34 bytes, packed) inside a FrameNode (56 bytes).
namespace frame_node {
constexpr size_t FirstSample = 0, LastSample = 8, Value1 = 16, Value2 = 24, Kind = 32, Flags = 33, Visible = 40,
                 PacketId = 44, Next = 48, Prev = 52;
}
namespace marker_node {
constexpr size_t Sample = 0, Kind = 8, Next = 12;
}
// ResultsHostBlock (2560 bytes) and its MarkerList entries (32 bytes each).
namespace results_block {
constexpr size_t FrameHead = 0, FrameTail = 4, HideDiscarded = 8, CurrentPacket = 16, FrameCount = 20,
                 CancelExport = 48, ExportTotal = 64, ExportDone = 72, TextCount = 80, OutOfMemory = 88,
                 BubbleChannels = 96, TextArea = 128, MarkerLists = 1792;
constexpr size_t TextAreaBytes = 1664, BubbleChannelSlots = 4, MarkerListBytes = 32;
constexpr size_t ListMarkerCount = 4, ListMarkerHead = 8, ListMarkerTail = 12;
}  // namespace results_block

// SettingsHostBlock (65536 bytes).
namespace settings_block {
constexpr size_t ChannelCount = 0, ExportChoiceCount = 4, ExportFileTypeCount = 8, ControlCount = 20, Controls = 32,
                 ErrorText = 512, BlobLength = 768, BlobBytes = 772, Channels = 2048, ExportChoices = 32768,
                 ExportFileTypes = 36864;
constexpr size_t EntryBytes = 256;
constexpr uint32_t ChannelCapacity = 64, ControlCapacity = 64, ExportChoiceCapacity = 16, ExportFileTypeCapacity = 16;
constexpr size_t ErrorTextBytes = 256, BlobCapacity = 1024;
// ReportedChannelEntry: record address, used flag, 64-byte label.
constexpr size_t ChannelRecordAddress = 0, ChannelUsed = 4, ChannelLabel = 8, LabelBytes = 64;
// ExportChoiceEntry: id, 128-byte text. ExportFileTypeEntry: id, extension, name.
constexpr size_t ChoiceId = 0, ChoiceText = 4, ChoiceTextBytes = 128;
constexpr size_t FileTypeId = 0, FileTypeExtension = 4, FileTypeExtensionBytes = 124, FileTypeName = 128,
                 FileTypeNameBytes = 128;
}  // namespace settings_block

// Control objects: word 0 table, word 1 InterfaceHostBlock, word 2 the kind's own block.
namespace control_block {
constexpr size_t Tooltip = 32, Title = 1152, CaptionBytes = 1024;
// ChannelControlBlock (16 bytes).
constexpr size_t NoChannelAllowed = 0, ChannelRecordAddress = 4;
// NumberListBlock: count, selected double at the unaligned offset 4, entries from 512.
constexpr size_t ChoiceCount = 0, SelectedValue = 4, Choices = 512, ChoiceEntryBytes = 512;
constexpr uint32_t ChoiceCapacity = 128;
constexpr size_t ChoiceValue = 0, ChoiceName = 8, ChoiceTooltip = 256, ChoiceTextBytes = 240;
}  // namespace control_block

// SimChannel object: one word, the address of its 256-byte SimChannelBlock.
namespace sim_channel_block {
constexpr size_t ChannelRecordAddress = 0, SampleRate = 4, InitialLevel = 8, CurrentLevel = 12, StoreHeader = 64;
}

}  // namespace contract
