// The outputs a decode streams its frames to, one frame at a time: the frame list as text,
// JSON lines (one object per frame) and CSV (RFC 4180 quoting, one column per channel the
// analyzer shows bubbles on).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "commands/frame_listing.h"

namespace commands {

enum class FrameFormat { Text, Json, Csv };

struct BubbleColumn {
    uint32_t channel = 0;
    std::string label;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void Frame(const ListedFrame& frame) = 0;
    virtual void Marker(const std::string& /*label*/, const contract::MarkerView& /*marker*/) {}
};

// columns: the bubble channels, for CSV.
std::unique_ptr<FrameSink> MakeFrameSink(FrameFormat format, std::ostream& out, uint32_t sampleRate,
                                         const std::vector<BubbleColumn>& columns);

// A marker kind by name: "clock-rise" for 4, "one" for 10; the number for others.
std::string MarkerKindName(uint32_t kind);

// Text that is valid UTF-8: bytes that are not become \xNN, so JSON, SVG and HTML built
// from plug-in texts, signal names and paths stay valid.
std::string ValidUtf8(const std::string& text);
// A JSON string literal of the text, quotes included.
std::string JsonString(const std::string& text);
// RFC 4180 field.
std::string CsvField(const std::string& text);

}  // namespace commands
