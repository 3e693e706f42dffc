// The dotted paths of a dump's signals: their scopes joined, shortened for lists, and
// compared with a name given for a signal.
#include "capture/vcd_reader.h"

namespace capture {

std::string VcdReader::PathOf(const VcdSignal& signal) const {
    size_t length = signal.name.size();
    for (uint32_t scope = signal.scope; scope != NoVcdScope; scope = scopes_[scope].parent)
        length += scopes_[scope].name.size() + 1;
    std::string path(length, '.');
    size_t end = length - signal.name.size();
    path.replace(end, signal.name.size(), signal.name);
    for (uint32_t scope = signal.scope; scope != NoVcdScope; scope = scopes_[scope].parent) {
        const std::string& name = scopes_[scope].name;
        end -= name.size() + 1;
        path.replace(end, name.size(), name);
    }
    return path;
}

std::string VcdReader::DisplayPath(const VcdSignal& signal) const {
    std::string path = PathOf(signal);
    if (!signal.hasRange) return path;
    return path + "[" + std::to_string(signal.msb) + ":" + std::to_string(signal.lsb) + "]";
}

std::string VcdReader::ShortPath(const VcdSignal& signal, size_t limit) const {
    // Only the scopes that fit are joined: a signal under 200,000 scopes costs no more.
    std::string path = signal.name;
    uint32_t scope = signal.scope;
    for (; scope != NoVcdScope && path.size() <= limit; scope = scopes_[scope].parent)
        path = scopes_[scope].name + "." + path;
    if (signal.hasRange) path += "[" + std::to_string(signal.msb) + ":" + std::to_string(signal.lsb) + "]";
    if (path.size() > limit || scope != NoVcdScope)
        path = "..." + path.substr(path.size() > limit ? path.size() - limit : 0);
    return path;
}

VcdPathMatch VcdReader::MatchPath(const VcdSignal& signal, std::string_view text) const {
    size_t end = text.size();
    const std::string* component = &signal.name;
    uint32_t scope = signal.scope;
    while (true) {
        size_t n = component->size();
        if (n > end || text.compare(end - n, n, *component) != 0) return VcdPathMatch::None;
        end -= n;
        bool more = scope != NoVcdScope;
        if (end == 0) return more ? VcdPathMatch::Tail : VcdPathMatch::Whole;
        if (!more || text[end - 1] != '.') return VcdPathMatch::None;
        --end;
        component = &scopes_[scope].name;
        scope = scopes_[scope].parent;
    }
}

}  // namespace capture
