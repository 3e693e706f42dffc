// Settings controls: the items of an analyzer's settings dialog, read and written by the host.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

enum class ControlKind : int32_t { Plain = 0, Channel = 1, NumberList = 2 };

#pragma pack(push, 4)

// The offsets hold only while CaptionCapacity is 1024: the title then starts at 32 + 1024 + 96 =
// 1152, and the block ends at 2304.
struct InterfaceHostBlock {
    uint8_t reserved0[32];
    char tooltip[CaptionCapacity];
    uint8_t reserved1[96];
    char title[CaptionCapacity];
    uint8_t reserved2[128];
};
static_assert(sizeof(InterfaceHostBlock) == 2304);
static_assert(offsetof(InterfaceHostBlock, tooltip) == 32);
static_assert(offsetof(InterfaceHostBlock, title) == 1152);

struct ChannelControlBlock {
    uint32_t noChannelAllowed;
    // The identifier lies outside the block, which holds just its address; that keeps the block at
    // 4 + 4 + 8 = 16 bytes.
    ChannelId* channel;
    uint8_t reserved[8];
};
static_assert(sizeof(ChannelControlBlock) == 16);
static_assert(offsetof(ChannelControlBlock, noChannelAllowed) == 0);
static_assert(offsetof(ChannelControlBlock, channel) == 4);

// ChoiceTextCapacity has to be 240 for this layout, as 8 + 240 + 8 puts the tooltip at byte 256.
// Both texts share that limit, including the closing zero.
struct NumberChoiceEntry {
    double value;
    char name[ChoiceTextCapacity];
    uint8_t reserved0[8];
    char tooltip[ChoiceTextCapacity];
    uint8_t reserved1[16];
};
static_assert(sizeof(NumberChoiceEntry) == 512);
static_assert(offsetof(NumberChoiceEntry, value) == 0);
static_assert(offsetof(NumberChoiceEntry, name) == 8);
static_assert(offsetof(NumberChoiceEntry, tooltip) == 256);

// The choices start at byte 512 and each takes 512 bytes, so choice i lies at 512 + 512 * i. The
// asserted total leaves room for 128 of them.
struct NumberListBlock {
    uint32_t choiceCount;
    // The packing of 4 keeps this field right behind the count; a compiler that aligns doubles to
    // 8 would otherwise move it to byte 8.
    double selectedValue;  // at offset 4, not aligned to 8
    uint8_t reserved0[500];
    NumberChoiceEntry choices[NumberChoiceCapacity];
    uint8_t reserved1[512];
};
static_assert(sizeof(NumberListBlock) == 66560);
static_assert(offsetof(NumberListBlock, choiceCount) == 0);
static_assert(offsetof(NumberListBlock, selectedValue) == 4);
static_assert(offsetof(NumberListBlock, choices) == 512);

#pragma pack(pop)

// Slots 0..1. Word 1 of every control is its InterfaceHostBlock; the derived controls
// keep their own block in word 2.
class AnalyzerSettingInterface {
public:
    AnalyzerSettingInterface();
    ~AnalyzerSettingInterface();
    AnalyzerSettingInterface(const AnalyzerSettingInterface&) = delete;
    AnalyzerSettingInterface& operator=(const AnalyzerSettingInterface&) = delete;

    // The C++ destructor is not virtual, so a control known only by its base pointer has to be
    // destroyed through this slot, which both derived controls override. The order of the virtual
    // declarations fixes the slot numbers, so a new one placed above would shift them.
    virtual void* DeletingDestructor(uint32_t flags);  // slot 0, host thread
    virtual int32_t InterfaceKind();                   // slot 1, host thread

    void SetCaption(const char* title, const char* tooltip);
    InterfaceHostBlock* HostBlock() const { return block_; }
    // Not virtual: called through a base pointer, it tests this block alone, even when the object
    // is a derived control with a second block.
    bool IsUsable() const { return block_ != nullptr; }

private:
    InterfaceHostBlock* block_;
};
// The table pointer and block_ make up the 8 bytes. Another field here would push the derived
// controls' own block out of word 2.
static_assert(sizeof(AnalyzerSettingInterface) == 8);

class AnalyzerSettingInterfaceChannel : public AnalyzerSettingInterface {
public:
    AnalyzerSettingInterfaceChannel();
    ~AnalyzerSettingInterfaceChannel();

    void* DeletingDestructor(uint32_t flags) override;
    int32_t InterfaceKind() override;

    ChannelId SelectedChannel() const;
    void SelectChannel(const ChannelId& channel);
    void AllowNoChannel(bool allowed);
    ChannelControlBlock* ChannelBlock() const { return channelBlock_; }
    // Hides the base version, so call it on the derived type to have channelBlock_ tested as well.
    bool IsUsable() const;  // both blocks allocated

private:
    ChannelControlBlock* channelBlock_;
};
static_assert(sizeof(AnalyzerSettingInterfaceChannel) == 12);

class AnalyzerSettingInterfaceNumberList : public AnalyzerSettingInterface {
public:
    AnalyzerSettingInterfaceNumberList();
    ~AnalyzerSettingInterfaceNumberList();

    void* DeletingDestructor(uint32_t flags) override;
    int32_t InterfaceKind() override;

    void AddChoice(double value, const char* name, const char* tooltip);
    double SelectedValue() const;
    void SelectValue(double value);
    NumberListBlock* ListBlock() const { return listBlock_; }
    bool IsUsable() const;  // both blocks allocated

private:
    NumberListBlock* listBlock_;
};
static_assert(sizeof(AnalyzerSettingInterfaceNumberList) == 12);
