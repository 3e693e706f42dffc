#include "capture/vcd_reader.h"

#include <algorithm>
#include <cctype>

namespace capture {
namespace {

bool IsKnownVarType(const std::string& type) {
    static const char* const types[] = {"wire",    "reg",     "logic",   "bit",     "tri",     "tri0",
                                        "tri1",    "triand",  "trior",   "trireg",  "wand",    "wor",
                                        "supply0", "supply1", "integer", "real",    "realtime", "time",
                                        "event",   "parameter", "string", "uwire"};
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

// Keywords that cannot appear inside a $var (an identifier code may itself begin with $).
bool IsSectionKeyword(const std::string& token) {
    static const char* const keywords[] = {"$var",     "$scope",    "$upscope", "$enddefinitions", "$timescale",
                                           "$comment", "$date",     "$version", "$dumpvars",       "$dumpall",
                                           "$dumpon",  "$dumpoff"};
    return std::find(std::begin(keywords), std::end(keywords), token) != std::end(keywords);
}

bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

std::string VcdTimescale::Text() const {
    static const char* const units[] = {"s", "ms", "us", "ns", "ps", "fs"};
    int index = -exponent / 3;
    if (index < 0 || index > 5) return std::to_string(multiplier) + "e" + std::to_string(exponent) + " s";
    return std::to_string(multiplier) + " " + units[index];
}

VcdReader::VcdReader(std::istream& input, std::string fileName) : input_(input), fileName_(std::move(fileName)) {}

bool VcdReader::Fail(uint64_t line, const std::string& message) {
    if (error_.empty()) error_ = fileName_ + ":" + std::to_string(line) + ": " + message;
    return false;
}
bool VcdReader::Fail(const std::string& message) { return Fail(tokenLine_, message); }

bool VcdReader::NextToken(std::string& token) {
    token.clear();
    std::streambuf* buffer = input_.rdbuf();
    int c = buffer->sgetc();
    while (c != std::char_traits<char>::eof() && std::isspace(c)) {
        if (c == '\n') ++line_;
        c = buffer->snextc();
    }
    if (c == std::char_traits<char>::eof()) return false;
    tokenLine_ = line_;
    while (c != std::char_traits<char>::eof() && !std::isspace(c)) {
        token.push_back(static_cast<char>(c));
        if (token.size() > 4096) return Fail("token longer than 4096 characters");
        c = buffer->snextc();
    }
    return true;
}

bool VcdReader::SkipToEnd(const std::string& keyword) {
    uint64_t startLine = tokenLine_;
    std::string token;
    while (NextToken(token))
        if (token == "$end") return true;
    return error_.empty() ? Fail(startLine, keyword + " without $end") : false;
}

bool VcdReader::ReadTimescale() {
    uint64_t startLine = tokenLine_;
    std::string text, token;
    while (true) {
        if (!NextToken(token)) return error_.empty() ? Fail(startLine, "$timescale without $end") : false;
        if (token == "$end") break;
        text += token;
    }
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    std::string number = text.substr(0, digits), unit = text.substr(digits);
    static const char* const units[] = {"s", "ms", "us", "ns", "ps", "fs"};
    auto found = std::find(std::begin(units), std::end(units), unit);
    if ((number != "1" && number != "10" && number != "100") || found == std::end(units))
        return Fail(startLine, "bad timescale '" + text + "' (expected 1, 10 or 100 and a unit s, ms, us, ns, ps or fs)");
    timescale_.multiplier = static_cast<uint32_t>(std::stoul(number));
    timescale_.exponent = -3 * static_cast<int>(found - std::begin(units));
    hasTimescale_ = true;
    return true;
}

bool VcdReader::ReadScope() {
    std::string type, name, end;
    if (!NextToken(type) || !NextToken(name) || !NextToken(end) || end != "$end")
        return Fail("malformed $scope (expected: $scope TYPE NAME $end)");
    scopes_.push_back(name);
    return true;
}

bool VcdReader::ReadVar() {
    uint64_t startLine = tokenLine_;
    std::vector<std::string> parts;
    std::string token;
    while (true) {
        if (!NextToken(token)) return error_.empty() ? Fail(startLine, "$var without $end") : false;
        if (token == "$end") break;
        if (IsSectionKeyword(token)) return Fail(startLine, "$var without $end");
        parts.push_back(token);
    }
    if (parts.size() < 4) return Fail(startLine, "malformed $var (expected: $var TYPE WIDTH ID NAME $end)");
    VcdSignal signal;
    signal.type = parts[0];
    if (!IsKnownVarType(signal.type)) return Fail(startLine, "unknown $var type '" + signal.type + "'");
    uint64_t width = 0;
    if (!ParseUnsigned(parts[1], width) || width == 0 || width > 0xFFFFFFFFu)
        return Fail(startLine, "bad $var width '" + parts[1] + "'");
    signal.width = static_cast<uint32_t>(width);
    signal.idCode = parts[2];
    signal.name = parts[3];
    for (size_t i = 4; i < parts.size(); ++i) signal.name += parts[i];   // a range such as [7:0]
    for (const std::string& scope : scopes_) signal.path += scope + ".";
    signal.path += signal.name;
    byIdCode_[signal.idCode].push_back(static_cast<uint32_t>(signals_.size()));
    signals_.push_back(std::move(signal));
    return true;
}

bool VcdReader::ReadHeader() {
    std::string token;
    while (NextToken(token)) {
        if (token == "$enddefinitions") return SkipToEnd(token);
        if (token == "$timescale") {
            if (!ReadTimescale()) return false;
        } else if (token == "$scope") {
            if (!ReadScope()) return false;
        } else if (token == "$upscope") {
            if (scopes_.empty()) return Fail("$upscope without an open $scope");
            scopes_.pop_back();
            if (!SkipToEnd(token)) return false;
        } else if (token == "$var") {
            if (!ReadVar()) return false;
        } else if (token.size() > 1 && token[0] == '$') {
            if (!SkipToEnd(token)) return false;   // $date, $version, $comment and the like
        } else {
            return Fail("unexpected '" + token + "' before $enddefinitions");
        }
    }
    return error_.empty() ? Fail(line_, "file ends before $enddefinitions") : false;
}

bool VcdReader::ReadBody(const std::vector<bool>& wanted, const ChangeFunction& change) {
    std::string token;
    while (NextToken(token)) {
        char first = token[0];
        if (first == '#') {
            uint64_t time = 0;
            if (!ParseUnsigned(token.substr(1), time)) return Fail("bad timestamp '" + token + "'");
            if (sawTime_ && time < lastTime_)
                return Fail("timestamp " + std::to_string(time) + " goes back from " + std::to_string(lastTime_));
            lastTime_ = time;
            sawTime_ = true;
        } else if (first == '$') {
            if (token == "$comment") {
                if (!SkipToEnd(token)) return false;
            }
            // $dumpvars, $dumpon, $dumpoff, $dumpall and their $end: the values inside
            // are ordinary value changes.
        } else if (first == 'b' || first == 'B' || first == 'r' || first == 'R' || first == 's' || first == 'S') {
            std::string id;
            if (!NextToken(id)) return Fail("value '" + token + "' without an identifier");
            ++skippedValues_;   // vectors, reals and strings are not mapped to channels
        } else {
            char value = static_cast<char>(std::tolower(static_cast<unsigned char>(first)));
            if (value != '0' && value != '1' && value != 'x' && value != 'z')
                return Fail("unknown value '" + token + "'");
            if (token.size() < 2) return Fail("value '" + token + "' without an identifier");
            auto found = byIdCode_.find(token.substr(1));
            if (found == byIdCode_.end()) return Fail("value for undeclared identifier '" + token.substr(1) + "'");
            for (uint32_t signal : found->second)
                if (signal < wanted.size() && wanted[signal]) change(lastTime_, signal, value);
        }
    }
    return error_.empty();
}

}  // namespace capture
