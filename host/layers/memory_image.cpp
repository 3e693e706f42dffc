#include "layers/memory_image.h"

namespace layers {

const char* MemoryUseName(MemoryUse use) {
    switch (use) {
        case MemoryUse::Read: return "read";
        case MemoryUse::Written: return "written";
        case MemoryUse::Programmed: return "programmed";
    }
    return "";
}

void MemoryImage::Take(const MemoryTransfer& transfer) {
    if (transfer.bytes.empty()) return;
    auto found = spaces_.find(transfer.space);
    if (found == spaces_.end()) {
        found = spaces_.emplace(transfer.space, Pages{}).first;
        order_.push_back(transfer.space);
    }
    Pages& pages = found->second;
    Conflict conflict;
    bool conflicting = false;
    for (size_t i = 0; i < transfer.bytes.size(); ++i) {
        const uint64_t address = transfer.address + i;
        Page& page = pages[address / PageBytes];
        const size_t at = address % PageBytes;
        const uint8_t value = transfer.bytes[i];
        conflict.before.push_back(page.use[at] ? page.value[at] : value);
        if (transfer.use == MemoryUse::Read && page.use[at]) {
            // A read that agrees keeps how the byte was learned; one that differs from an
            // earlier read shows a byte that changed under the debugger (or a register).
            if (page.value[at] == value) {
                page.sample[at] = transfer.firstSample;
                continue;
            }
            if (page.use[at] == static_cast<uint8_t>(MemoryUse::Read) && !conflicting) {
                conflicting = true;
                conflict.beforeSample = page.sample[at];
            }
        }
        page.value[at] = value;
        page.use[at] = static_cast<uint8_t>(transfer.use);
        page.sample[at] = transfer.firstSample;
    }
    if (!conflicting || ++conflictCount_ > KeptConflicts) return;
    conflict.space = transfer.space;
    conflict.address = transfer.address;
    conflict.after = transfer.bytes;
    conflict.afterSample = transfer.firstSample;
    conflicts_.push_back(std::move(conflict));
}

template <typename Step>
void MemoryImage::Walk(const Pages& pages, Step step) const {
    for (const auto& [number, page] : pages)
        for (uint64_t at = 0; at < PageBytes; ++at)
            if (page.use[at]) step(number * PageBytes + at, page.value[at], page.use[at]);
}

std::vector<MemoryImage::Run> MemoryImage::Runs(const std::string& space) const {
    std::vector<Run> runs;
    auto found = spaces_.find(space);
    if (found == spaces_.end()) return runs;
    Walk(found->second, [&](uint64_t address, uint8_t value, uint8_t) {
        if (runs.empty() || runs.back().address + runs.back().bytes.size() != address) runs.push_back({address, {}});
        runs.back().bytes.push_back(value);
    });
    return runs;
}

std::vector<MemoryImage::Range> MemoryImage::Ranges(const std::string& space) const {
    std::vector<Range> ranges;
    auto found = spaces_.find(space);
    if (found == spaces_.end()) return ranges;
    Walk(found->second, [&](uint64_t address, uint8_t, uint8_t use) {
        const MemoryUse how = static_cast<MemoryUse>(use);
        if (ranges.empty() || ranges.back().last + 1 != address || ranges.back().use != how)
            ranges.push_back({address, address, how});
        else ranges.back().last = address;
    });
    return ranges;
}

bool MemoryImage::Read(const std::string& space, uint64_t address, size_t count, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    auto found = spaces_.find(space);
    if (found == spaces_.end()) return false;
    for (size_t i = 0; i < count; ++i) {
        auto page = found->second.find((address + i) / PageBytes);
        if (page == found->second.end()) return false;
        const size_t at = (address + i) % PageBytes;
        if (!page->second.use[at]) return false;
        bytes.push_back(page->second.value[at]);
    }
    return true;
}

bool MemoryImage::UseOf(const std::string& space, uint64_t address, MemoryUse& use) const {
    auto found = spaces_.find(space);
    if (found == spaces_.end()) return false;
    auto page = found->second.find(address / PageBytes);
    if (page == found->second.end() || !page->second.use[address % PageBytes]) return false;
    use = static_cast<MemoryUse>(page->second.use[address % PageBytes]);
    return true;
}

uint64_t MemoryImage::ByteCount() const {
    uint64_t count = 0;
    for (const auto& [name, pages] : spaces_) Walk(pages, [&](uint64_t, uint8_t, uint8_t) { ++count; });
    return count;
}

}  // namespace layers
