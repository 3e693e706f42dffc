// Texts as the pictures show them: plug-in texts, labels and paths may hold any bytes,
// but SVG and HTML must stay valid UTF-8 and XML.
#pragma once

#include <string>
#include <vector>

namespace view {

// Valid UTF-8 kept; every byte of an invalid sequence, every control character and the
// non-characters U+FFFE and U+FFFF become a visible \xNN.
std::string ValidText(const std::string& text);

// ValidText, with <, >, & and " as entities.
std::string XmlText(const std::string& text);

// Characters in a valid UTF-8 text (what a monospace font draws).
size_t TextColumns(const std::string& text);

// Of a bubble's texts, the longest that fits in the width (pixels at charWidth per
// character, with a small margin), else empty.
std::string FittingText(const std::vector<std::string>& texts, double width, double charWidth);

}  // namespace view
