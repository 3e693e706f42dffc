#include "commands/terminal_text.h"

#include "view/view_text.h"

namespace commands {

void AppendTerminalText(std::string& out, const std::string& text) {
    bool plain = true;
    for (char c : text) plain = plain && c >= 0x20 && c < 0x7F;
    if (plain) {
        out += text;
        return;
    }
    // ValidText escapes C0, DEL and invalid UTF-8; the C1 controls (U+0080 to U+009F, as
    // 0xC2 0x80-0x9F) are valid UTF-8 that some terminals still obey.
    const std::string valid = view::ValidText(text);
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto byte = [&](size_t at) { return static_cast<unsigned char>(valid[at]); };
        if (byte(i) == 0xC2 && i + 1 < valid.size() && byte(i + 1) <= 0x9F) {
            static constexpr char Hex[] = "0123456789ABCDEF";
            out.append("\\xC2\\x").append(1, Hex[byte(i + 1) >> 4]).append(1, Hex[byte(i + 1) & 15]);
            ++i;
            continue;
        }
        out += valid[i];
    }
}

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    AppendTerminalText(out, text);
    return out;
}

}  // namespace commands
