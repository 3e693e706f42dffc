/*
 * Implements the setting controls: a plain base with caption texts, a channel picker and a list of
 * number choices. Each class keeps its data in its own zero-filled heap block, so a derived
 * control holds the base block plus one more. A failed allocation is not reported by the
 * constructor; the pointer stays null, setters then do nothing, getters return a fallback, and the
 * derived IsUsable checks tell the caller.
 */
#include "analyzer_framework/setting_interface.h"

#include <cstring>
#include <new>

#include "analyzer_framework/analyzer_settings.h"
#include "platform/platform.h"

AnalyzerSettingInterface::AnalyzerSettingInterface()
    : block_(static_cast<InterfaceHostBlock*>(platform::HeapAllocateZeroed(sizeof(InterfaceHostBlock)))) {}

AnalyzerSettingInterface::~AnalyzerSettingInterface() {
    platform::HeapFree(block_);
    block_ = nullptr;
}

// Bit 0 of flags decides whether the object's memory is released too: 1 destroys and deletes, 0
// only destroys. The qualified call runs exactly this class's destructor, without virtual
// dispatch.
void* AnalyzerSettingInterface::DeletingDestructor(uint32_t flags) {
    this->AnalyzerSettingInterface::~AnalyzerSettingInterface();
    if (flags & 1u) ::operator delete(static_cast<void*>(this));
    return this;
}

int32_t AnalyzerSettingInterface::InterfaceKind() { return static_cast<int32_t>(ControlKind::Plain); }

// Texts that do not fit are cut to CaptionCapacity - 1 characters plus the zero byte; a null text
// gives an empty field.
void AnalyzerSettingInterface::SetCaption(const char* title, const char* tooltip) {
    if (block_ == nullptr) return;
    CopyBoundedText(block_->title, CaptionCapacity, title);
    CopyBoundedText(block_->tooltip, CaptionCapacity, tooltip);
}

AnalyzerSettingInterfaceChannel::AnalyzerSettingInterfaceChannel()
    : channelBlock_(static_cast<ChannelControlBlock*>(platform::HeapAllocateZeroed(sizeof(ChannelControlBlock)))) {
    if (channelBlock_ == nullptr) return;
    // A fresh picker names channel 0 (deviceId 0) until SelectChannel.
    void* record = platform::HeapAllocateZeroed(sizeof(ChannelId));
    // If this allocation fails the block stays but its channel is null, which is why the methods
    // below test both pointers.
    if (record != nullptr) channelBlock_->channel = new (record) ChannelId(0, 0);
}

AnalyzerSettingInterfaceChannel::~AnalyzerSettingInterfaceChannel() {
    if (channelBlock_ != nullptr) {
        // The record goes first, since its address is held in the block. The base destructor frees
        // the base block afterwards.
        platform::HeapFree(channelBlock_->channel);
        platform::HeapFree(channelBlock_);
        channelBlock_ = nullptr;
    }
}

void* AnalyzerSettingInterfaceChannel::DeletingDestructor(uint32_t flags) {
    this->AnalyzerSettingInterfaceChannel::~AnalyzerSettingInterfaceChannel();
    if (flags & 1u) ::operator delete(static_cast<void*>(this));
    return this;
}

int32_t AnalyzerSettingInterfaceChannel::InterfaceKind() { return static_cast<int32_t>(ControlKind::Channel); }

// All three allocations must have succeeded: the base block, the channel block and the record.
bool AnalyzerSettingInterfaceChannel::IsUsable() const {
    return AnalyzerSettingInterface::IsUsable() && channelBlock_ != nullptr && channelBlock_->channel != nullptr;
}

ChannelId AnalyzerSettingInterfaceChannel::SelectedChannel() const {
    // Without its record the picker names no channel, so a required channel is refused.
    if (channelBlock_ == nullptr || channelBlock_->channel == nullptr) return NoChannel;
    return *channelBlock_->channel;
}

// Overwrites the existing record in place, so the address stored in the block stays the same.
// Without a record the selection is dropped.
void AnalyzerSettingInterfaceChannel::SelectChannel(const ChannelId& channel) {
    if (channelBlock_ != nullptr && channelBlock_->channel != nullptr) *channelBlock_->channel = channel;
}

void AnalyzerSettingInterfaceChannel::AllowNoChannel(bool allowed) {
    if (channelBlock_ != nullptr) channelBlock_->noChannelAllowed = allowed ? 1u : 0u;
}

// Zero-filling makes the list start with no choices and a selected value of 0.0.
AnalyzerSettingInterfaceNumberList::AnalyzerSettingInterfaceNumberList()
    : listBlock_(static_cast<NumberListBlock*>(platform::HeapAllocateZeroed(sizeof(NumberListBlock)))) {}

AnalyzerSettingInterfaceNumberList::~AnalyzerSettingInterfaceNumberList() {
    platform::HeapFree(listBlock_);
    listBlock_ = nullptr;
}

void* AnalyzerSettingInterfaceNumberList::DeletingDestructor(uint32_t flags) {
    this->AnalyzerSettingInterfaceNumberList::~AnalyzerSettingInterfaceNumberList();
    if (flags & 1u) ::operator delete(static_cast<void*>(this));
    return this;
}

int32_t AnalyzerSettingInterfaceNumberList::InterfaceKind() { return static_cast<int32_t>(ControlKind::NumberList); }

bool AnalyzerSettingInterfaceNumberList::IsUsable() const {
    return AnalyzerSettingInterface::IsUsable() && listBlock_ != nullptr;
}

// Choices keep the order in which they are added, and equal values are not merged. Once
// NumberChoiceCapacity entries exist, further ones are silently ignored.
void AnalyzerSettingInterfaceNumberList::AddChoice(double value, const char* name, const char* tooltip) {
    if (listBlock_ == nullptr || listBlock_->choiceCount >= NumberChoiceCapacity) return;
    NumberChoiceEntry& entry = listBlock_->choices[listBlock_->choiceCount];
    entry.value = value;
    CopyBoundedText(entry.name, ChoiceTextCapacity, name);
    CopyBoundedText(entry.tooltip, ChoiceTextCapacity, tooltip);
    // Counted only after the entry is filled, so choiceCount covers complete entries.
    ++listBlock_->choiceCount;
}

// The selected value sits at block offset 4, not aligned to 8: copy it bytewise.
double AnalyzerSettingInterfaceNumberList::SelectedValue() const {
    double value = 0.0;
    if (listBlock_ != nullptr)
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(listBlock_) + offsetof(NumberListBlock, selectedValue),
                    sizeof(value));
    return value;
}

// The value is stored as given, without checking that it matches one of the added choices.
void AnalyzerSettingInterfaceNumberList::SelectValue(double value) {
    if (listBlock_ != nullptr)
        std::memcpy(reinterpret_cast<uint8_t*>(listBlock_) + offsetof(NumberListBlock, selectedValue), &value,
                    sizeof(value));
}
