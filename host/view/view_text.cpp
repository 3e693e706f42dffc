#include "view/view_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace view {
namespace {

// Length of the valid UTF-8 sequence at text[at], or 0.
size_t SequenceLength(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong forms, so
    // none of them may lead.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // Indexed by length, to refuse overlong forms: E0 80 80 decodes to 0, below the 0x800 that
    // needs three bytes.
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code == 0xFFFE || code == 0xFFFF) return 0;
    return length;
}

void AppendEscaped(std::string& out, unsigned char byte) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

}  // namespace

std::string ValidText(const std::string& text) {
    std::string valid;
    valid.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = SequenceLength(text, at);
        if (length == 0 || lead < 0x20 || lead == 0x7F) {
            AppendEscaped(valid, lead);
            // Only one byte is consumed, so a good character after a broken lead survives: E2 41
            // gives \xE2 and then A.
            ++at;
            continue;
        }
        valid.append(text, at, length);
        at += length;
    }
    return valid;
}

std::string XmlText(const std::string& text) {
    std::string escaped;
    for (char c : ValidText(text)) {
        switch (c) {
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '&': escaped += "&amp;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

size_t TextColumns(const std::string& text) {
    size_t columns = 0;
    for (char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns;
}

std::string CutText(const std::string& validText, size_t columns) {
    if (TextColumns(validText) <= columns) return validText;
    std::string cut;
    size_t seen = 0;
    for (char c : validText) {
        // Stops only at a lead byte, so no character is split, and leaves one column for the
        // ellipsis: "abcdef" cut to 4 keeps "abc".
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++seen > columns - 1) break;
        cut += c;
    }
    return cut + "\xE2\x80\xA6";
}

std::string FittingText(const std::vector<std::string>& texts, double width, double charWidth, double margin) {
    std::string best;
    size_t bestColumns = 0;
    for (const std::string& text : texts) {
        size_t columns = TextColumns(text);
        if (columns > bestColumns && columns * charWidth + margin <= width) {
            best = text;
            bestColumns = columns;
        }
    }
    return best;
}

ShownText BubbleText(const std::vector<std::string>& texts, double width, double charWidth, double smallCharWidth) {
    ShownText shown{FittingText(texts, width, charWidth), false};
    if (!shown.text.empty()) return shown;
    shown = {FittingText(texts, width, smallCharWidth, 2), true};
    if (!shown.text.empty()) return shown;
    std::string longest;
    for (const std::string& text : texts)
        if (TextColumns(text) > TextColumns(longest)) longest = text;
    double room = (width - 6) / charWidth;
    if (room >= 4 && !longest.empty()) return {CutText(longest, static_cast<size_t>(room)), false};
    return {};
}

std::vector<std::string> BubbleForms(const contract::ListedFrame& frame, size_t bubble) {
    std::vector<std::string> forms = frame.bubbles[bubble].texts;
    if (bubble == 0 && frame.bits >= 0) {
        std::string longest;
        for (const std::string& text : forms)
            if (text.size() > longest.size()) longest = text;
        forms.push_back(longest + " (" + std::to_string(frame.bits) + (frame.bits == 1 ? " bit)" : " bits)"));
    }
    return forms;
}

std::vector<std::string> RecordForms(const layers::LayerRecord& record) {
    std::vector<std::string> forms = {record.text};
    for (const std::string* form : {&record.shortText, &record.briefText})
        if (!form->empty() && std::find(forms.begin(), forms.end(), *form) == forms.end()) forms.push_back(*form);
    return forms;
}

}  // namespace view
