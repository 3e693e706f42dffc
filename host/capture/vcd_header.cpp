// The header of a value change dump: timescale, scopes, variables and comments, read up
// to $enddefinitions through the reader's tokenizer.
#include <algorithm>
#include <cstring>

#include "capture/vcd_id_table.h"
#include "capture/vcd_reader.h"

namespace capture {
namespace {

struct VarType {
    const char* name;
    VcdValueKind kind;
};
constexpr VarType VarTypes[] = {
    {"wire", VcdValueKind::Bits},      {"reg", VcdValueKind::Bits},
    {"logic", VcdValueKind::Bits},     {"bit", VcdValueKind::Bits},
    {"tri", VcdValueKind::Bits},       {"tri0", VcdValueKind::Bits},
    {"tri1", VcdValueKind::Bits},      {"triand", VcdValueKind::Bits},
    {"trior", VcdValueKind::Bits},     {"trireg", VcdValueKind::Bits},
    {"wand", VcdValueKind::Bits},      {"wor", VcdValueKind::Bits},
    {"supply0", VcdValueKind::Bits},   {"supply1", VcdValueKind::Bits},
    {"uwire", VcdValueKind::Bits},     {"integer", VcdValueKind::Bits},
    {"time", VcdValueKind::Bits},      {"parameter", VcdValueKind::Bits},
    {"int", VcdValueKind::Bits},       {"shortint", VcdValueKind::Bits},
    {"longint", VcdValueKind::Bits},   {"byte", VcdValueKind::Bits},
    {"enum", VcdValueKind::Bits},      {"port", VcdValueKind::Bits},
    {"real", VcdValueKind::Real},      {"realtime", VcdValueKind::Real},
    {"shortreal", VcdValueKind::Real}, {"real_parameter", VcdValueKind::Real},
    {"string", VcdValueKind::Text},    {"event", VcdValueKind::Event},
};

// Keywords that cannot appear inside a $var (an identifier code may itself begin with $).
bool IsSectionKeyword(std::string_view token) {
    static constexpr std::string_view keywords[] = {"$var",       "$scope",   "$upscope", "$enddefinitions",
                                                    "$timescale", "$comment", "$date",    "$version",
                                                    "$dumpvars",  "$dumpall", "$dumpon",  "$dumpoff"};
    return std::find(std::begin(keywords), std::end(keywords), token) != std::end(keywords);
}

bool ParseUnsigned(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // A constant bound: no 64-bit division per digit on a 32-bit target.
        constexpr uint64_t Tenth = UINT64_MAX / 10;
        if (value > Tenth || (value == Tenth && digit > UINT64_MAX % 10)) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool ParseSigned(std::string_view text, int64_t& value) {
    bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!ParseUnsigned(negative ? text.substr(1) : text, magnitude) || magnitude > INT64_MAX) return false;
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

}  // namespace

std::string VcdTimescale::Text() const {
    static const char* const units[] = {"s", "ms", "us", "ns", "ps", "fs"};
    int index = -exponent / 3;
    if (index < 0 || index > 5) return std::to_string(multiplier) + "e" + std::to_string(exponent) + " s";
    return std::to_string(multiplier) + " " + units[index];
}

bool VcdReader::SkipToEnd(std::string_view keyword) {
    uint64_t startLine = tokenLine_;
    std::string name(keyword);
    std::string_view token;
    while (NextToken(token))
        if (token == "$end") return true;
    return error_.empty() ? Fail(startLine, name + " without $end") : false;
}

bool VcdReader::ReadTimescale() {
    uint64_t startLine = tokenLine_;
    std::string text;
    std::string_view token;
    while (true) {
        if (!NextToken(token)) return error_.empty() ? Fail(startLine, "$timescale without $end") : false;
        if (token == "$end") break;
        text += token;
        if (text.size() > 64) return Fail(startLine, "$timescale without $end");
    }
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    std::string number = text.substr(0, digits), unit = text.substr(digits);
    static const char* const units[] = {"s", "ms", "us", "ns", "ps", "fs"};
    auto found = std::find(std::begin(units), std::end(units), unit);
    if ((number != "1" && number != "10" && number != "100") || found == std::end(units))
        return Fail(startLine,
                    "bad timescale '" + text + "' (expected 1, 10 or 100 and a unit s, ms, us, ns, ps or fs)");
    timescale_.multiplier = static_cast<uint32_t>(std::stoul(number));
    timescale_.exponent = -3 * static_cast<int>(found - std::begin(units));
    hasTimescale_ = true;
    return true;
}

bool VcdReader::ReadComment() {
    constexpr size_t CommentsKept = 16, CommentLimit = 1024;
    uint64_t startLine = tokenLine_;
    std::string text;
    std::string_view token;
    while (NextToken(token)) {
        if (token == "$end") {
            if (comments_.size() < CommentsKept) comments_.push_back(std::move(text));
            return true;
        }
        if (text.size() < CommentLimit) text.append(text.empty() ? "" : " ").append(token.substr(0, CommentLimit));
    }
    return error_.empty() ? Fail(startLine, "$comment without $end") : false;
}

bool VcdReader::ReadScope() {
    std::string_view token;
    if (!NextToken(token) || token == "$end") return Fail("malformed $scope (expected: $scope TYPE NAME $end)");
    if (!NextToken(token) || token == "$end") return Fail("malformed $scope (expected: $scope TYPE NAME $end)");
    std::string name(token);
    if (!NextToken(token) || token != "$end") return Fail("malformed $scope (expected: $scope TYPE NAME $end)");
    if (scopes_.size() >= NoVcdScope) return Fail("too many scopes");
    scopes_.push_back({std::move(name), openScope_});
    openScope_ = static_cast<uint32_t>(scopes_.size() - 1);
    return true;
}

bool VcdReader::ReadVar() {
    uint64_t startLine = tokenLine_;
    std::vector<std::string> parts;
    std::string_view token;
    while (true) {
        if (!NextToken(token)) return error_.empty() ? Fail(startLine, "$var without $end") : false;
        if (token == "$end") break;
        if (IsSectionKeyword(token) || parts.size() > 16) return Fail(startLine, "$var without $end");
        parts.emplace_back(token);
    }
    if (parts.size() < 4) return Fail(startLine, "malformed $var (expected: $var TYPE WIDTH ID NAME $end)");
    VcdSignal signal;
    signal.type = parts[0];
    const VarType* type =
        std::find_if(std::begin(VarTypes), std::end(VarTypes), [&](const VarType& t) { return signal.type == t.name; });
    if (type == std::end(VarTypes)) return Fail(startLine, "unknown $var type '" + signal.type + "'");
    signal.kind = type->kind;
    uint64_t width = 0;
    if (!ParseUnsigned(parts[1], width) || width == 0 || width > 0xFFFFFFFFu)
        return Fail(startLine, "bad $var width '" + parts[1] + "'");
    signal.width = static_cast<uint32_t>(width);
    signal.idCode = parts[2];
    std::string name = parts[3];
    for (size_t i = 4; i < parts.size(); ++i) name += parts[i];
    // A trailing [msb:lsb] is the vector's range; a [n] names one bit and stays in the name.
    size_t open = name.rfind('[');
    if (open != std::string::npos && open > 0 && name.back() == ']') {
        std::string inside = name.substr(open + 1, name.size() - open - 2);
        size_t colon = inside.find(':');
        int64_t msb = 0, lsb = 0;
        if (colon != std::string::npos && ParseSigned(inside.substr(0, colon), msb) &&
            ParseSigned(inside.substr(colon + 1), lsb)) {
            // The difference in unsigned arithmetic: the two ends may be 2^64 - 2 apart.
            uint64_t below = msb >= lsb ? static_cast<uint64_t>(msb) - static_cast<uint64_t>(lsb)
                                        : static_cast<uint64_t>(lsb) - static_cast<uint64_t>(msb);
            if (below != signal.width - 1)
                return Fail(startLine,
                            "$var " + name + " has width " + std::to_string(signal.width) + " but a range of " +
                                (below == UINT64_MAX ? std::string("2^64") : std::to_string(below + 1)) + " bits");
            signal.hasRange = true;
            signal.msb = msb;
            signal.lsb = lsb;
            name.erase(open);
        }
    }
    signal.name = name;
    signal.scope = openScope_;
    auto [entry, added] = idOfCode_.try_emplace(signal.idCode, static_cast<uint32_t>(signalsOfId_.size()));
    if (added) signalsOfId_.emplace_back();
    signalsOfId_[entry->second].push_back(static_cast<uint32_t>(signals_.size()));
    signals_.push_back(std::move(signal));
    return true;
}

bool VcdReader::ReadHeader() {
    // A UTF-8 byte-order mark, as some editors write, is no token.
    while (end_ - position_ < 3 && Refill(position_)) {
    }
    if (end_ - position_ >= 3 && std::memcmp(buffer_.get() + position_, "\xEF\xBB\xBF", 3) == 0) {
        position_ += 3;
        SetWindow();
    }
    std::string_view token;
    while (NextToken(token)) {
        if (token == "$enddefinitions") {
            if (!SkipToEnd(token)) return false;
            ids_ = std::make_unique<IdTable>(idOfCode_);
            return true;
        }
        if (token == "$timescale") {
            if (!ReadTimescale()) return false;
        } else if (token == "$scope") {
            if (!ReadScope()) return false;
        } else if (token == "$upscope") {
            if (openScope_ == NoVcdScope) return Fail("$upscope without an open $scope");
            openScope_ = scopes_[openScope_].parent;
            if (!SkipToEnd(token)) return false;
        } else if (token == "$var") {
            if (!ReadVar()) return false;
        } else if (token == "$comment") {
            if (!ReadComment()) return false;
        } else if (token.size() > 1 && token[0] == '$') {
            if (!SkipToEnd(token)) return false;  // $date, $version, $comment and the like
        } else {
            return Fail("unexpected '" + std::string(token) + "' before $enddefinitions");
        }
    }
    return error_.empty() ? Fail(LineAt(end_), "file ends before $enddefinitions") : false;
}

}  // namespace capture
