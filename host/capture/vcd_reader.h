// A streamed reader of value change dump files: the header (timescale, scopes, variables)
// first, then the value changes token by token, so memory does not grow with the file.
// Errors name the file and the line.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

namespace capture {

struct VcdSignal {
    std::string name;     // reference name
    std::string path;     // scopes and name, joined by dots
    std::string type;     // wire, reg, ...
    uint32_t width = 1;
    std::string idCode;
};

// The time unit: multiplier (1, 10 or 100) times ten to the power exponent (seconds).
struct VcdTimescale {
    uint32_t multiplier = 1;
    int exponent = 0;
    std::string Text() const;
};

class VcdReader {
public:
    VcdReader(std::istream& input, std::string fileName);

    // Reads up to $enddefinitions. False on error (see Error()).
    bool ReadHeader();
    const std::vector<VcdSignal>& Signals() const { return signals_; }
    const VcdTimescale& Timescale() const { return timescale_; }
    bool HasTimescale() const { return hasTimescale_; }

    // Reads the value changes to the end of the file, calling change(time, signal, value)
    // for scalar changes of the signals whose entry in `wanted` is true (value is one of
    // 0 1 x z, lower case). False on error.
    using ChangeFunction = std::function<void(uint64_t time, uint32_t signal, char value)>;
    bool ReadBody(const std::vector<bool>& wanted, const ChangeFunction& change);
    // The last timestamp read (0 when none).
    uint64_t LastTime() const { return lastTime_; }
    uint64_t SkippedValues() const { return skippedValues_; }

    const std::string& Error() const { return error_; }

private:
    bool NextToken(std::string& token);
    bool SkipToEnd(const std::string& keyword);
    bool Fail(const std::string& message);
    bool Fail(uint64_t line, const std::string& message);
    bool ReadTimescale();
    bool ReadScope();
    bool ReadVar();

    std::istream& input_;
    std::string fileName_;
    uint64_t line_ = 1;
    uint64_t tokenLine_ = 1;
    std::vector<VcdSignal> signals_;
    std::unordered_map<std::string, std::vector<uint32_t>> byIdCode_;
    std::vector<std::string> scopes_;
    VcdTimescale timescale_;
    bool hasTimescale_ = false;
    uint64_t lastTime_ = 0;
    bool sawTime_ = false;
    uint64_t skippedValues_ = 0;
    std::string error_;
};

}  // namespace capture
