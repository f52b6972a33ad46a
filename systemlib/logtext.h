#pragma once
// Texts that a peer or a script controls (player names, user ids, slot names, chat, listing
// fields), made safe for one log line: control characters and the backslash are escaped, so a
// text can neither start a line of its own nor pass for an escape it did not write. Every log
// line that carries such a text passes it through LogText.
#include <string>
#include <string_view>

// "\n" becomes "\\n", "\r" "\\r", "\t" "\\t", "\\" "\\\\", any other byte below 0x20 and 0x7F
// "\\xHH". Other bytes (UTF-8 included) stay as they are.
std::string LogText(std::string_view text);
// The same for a whole formatted line, whose texts may have passed LogText already: the control
// characters only, a backslash stays as it is (escaping it again would double the escapes).
std::string LogLineText(std::string_view line);
