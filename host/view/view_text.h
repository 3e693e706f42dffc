// Texts as the pictures show them: plug-in texts, labels and paths may hold any bytes,
// but SVG and HTML must stay valid UTF-8 and XML.
#pragma once

#include <string>
#include <vector>

#include "contract/listed_frame.h"
#include "layers/layer_record.h"

namespace view {

// Valid UTF-8 kept; every byte of an invalid sequence, every control character and the
// non-characters U+FFFE and U+FFFF become a visible \xNN.
std::string ValidText(const std::string& text);

// ValidText, with <, >, & and " as entities.
std::string XmlText(const std::string& text);

// Characters in a valid UTF-8 text (what a monospace font draws).
size_t TextColumns(const std::string& text);

// A valid UTF-8 text of at most that many characters, the last an ellipsis where it is cut.
std::string CutText(const std::string& validText, size_t columns);

// Of a bubble's texts, the longest that fits in the width (pixels at charWidth per
// character, with a margin for the rounded ends), else empty.
std::string FittingText(const std::vector<std::string>& texts, double width, double charWidth, double margin = 6);

// What a bubble of that width shows of its (valid) texts: the longest that fits at
// charWidth per character, else the longest that fits at smallCharWidth (small, with a
// narrower margin), else the
// longest cut to the room left where four characters fit; else empty.
struct ShownText {
    std::string text;
    bool small = false;
};
ShownText BubbleText(const std::vector<std::string>& texts, double width, double charWidth, double smallCharWidth);

// The texts a picture may show for one bubble of a frame: the analyzer's own and, on the
// first bubble of a shift frame, its longest with the bit count ("Shift-DR (33 bits)").
std::vector<std::string> BubbleForms(const contract::ListedFrame& frame, size_t bubble);

// The texts a picture may show for a layer record, longest first: its text, its short text
// and its brief text (the value alone or the command), each once.
std::vector<std::string> RecordForms(const layers::LayerRecord& record);

}  // namespace view
