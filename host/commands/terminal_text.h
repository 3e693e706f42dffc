// Texts as a terminal shows them: signal names, plug-in texts and file contents may hold
// any bytes, and an escape sequence printed raw drives the terminal (its title, its
// colours, what it types back). The same rule as the pictures' texts, C1 controls added.
#pragma once

#include <string>

namespace commands {

// Valid UTF-8 kept; every control character (C0, DEL and C1) and every byte of an invalid
// sequence as a visible \xNN, e.g. \x1B.
std::string TerminalText(const std::string& text);

// TerminalText, appended; plain printable ASCII goes straight through.
void AppendTerminalText(std::string& out, const std::string& text);

}  // namespace commands
