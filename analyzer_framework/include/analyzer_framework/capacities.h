// Every capacity of the contract with the host in one place: field widths of the blocks
// (each counting the terminating zero of its text) and table sizes. A block's layout and
// its static_asserts are built from these; an addition to a full table is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

// Capture channels.
constexpr uint32_t ChannelSlots = 16;      // channels 0..15: CaptureInfo tables, host block cursors
constexpr size_t CaptureHeaderBytes = 48;  // CaptureInfo bytes 0..47, copied into every RunStoreHeader

// Positions: run stores, cursors and the capture count time in hundredths of a sample.
constexpr uint32_t HundredthsPerSample = 100;

// Run stores.
constexpr uint32_t RunWordsPerChunk = 16384;        // run words in one chunk
constexpr uint32_t PositionIndexEntries = 512;      // position index entries of a chunk
constexpr uint32_t PositionIndexStride = 32;        // one index entry per 32 words
constexpr uint32_t ChunkTableEntries = 65536;       // chunks a simulated channel's table holds
constexpr uint32_t CursorWalkLimit = 16777216;      // runs looked at per SkipToNextEdge / NextEdgeAt
constexpr uint64_t CursorStepSamples = 2147483647;  // MoveTo walks in steps of at most this many samples

// Results store.
constexpr size_t TextAreaBytes = 1664;      // result texts of one bubble or table cell, zero-separated
constexpr size_t ResultPieceLimit = 256;    // a text piece of this many characters or more is left out
constexpr uint32_t BubbleChannelSlots = 4;  // channels that show bubbles
constexpr uint32_t IndexStep = 1024;        // an index node every 1024 frames / markers

// Settings and their controls.
constexpr uint32_t ReportedChannelCapacity = 64;  // entries of the reported channel list
constexpr size_t LabelCapacity = 64;              // a reported channel's label
constexpr uint32_t ControlCapacity = 64;          // registered controls
constexpr size_t CaptionCapacity = 1024;          // a control's title and its tooltip, each
constexpr uint32_t NumberChoiceCapacity = 128;    // choices of one number list
constexpr size_t ChoiceTextCapacity = 240;        // a choice's name and its tooltip, each
constexpr uint32_t ExportChoiceCapacity = 16;     // export choices
constexpr uint32_t ExportFileTypeCapacity = 16;   // export file types
constexpr size_t ExportTextCapacity = 128;        // an export choice's text, a file type's name
constexpr size_t ExtensionCapacity = 124;         // a file type's extension (the name follows at 128)
constexpr size_t ErrorTextCapacity = 256;         // the settings' error text
constexpr size_t SettingsBlobCapacity = 1024;     // bytes RestoreSettings is handed

// The settings archive that makes the blob.
constexpr size_t ArchiveBufferBytes = 1280;  // the archive's whole buffer
constexpr size_t ArchiveDataOffset = 16;     // where its items begin, after the two counters
constexpr size_t ArchiveLoadBytes = 1024;    // LoadBlob copies exactly this many bytes
constexpr size_t ArchiveWriteLimit = 1007;   // a written blob never grows beyond this
constexpr size_t ArchiveTextLimit = 127;     // the longest text item, in characters

// Simulation.
constexpr uint32_t SimGroupSlots = 32;         // channels of one simulated channel group
constexpr uint32_t SimHoldPiece = 0x7FFFFFFF;  // longest run a simulated channel writes at once, hundredths
