#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::sites {

// The words of an application's start command, read the way a shell reads a simple command:
// blanks and tabs separate words, '…' keeps its text as it stands, "…" keeps it with \ escaping
// only " \ $ and `, and a \ outside quotes keeps the next character. Nothing is expanded.
// Failures: "app command / document root must not contain newlines" for a line feed, carriage
// return or NUL, "app command must not contain control characters", "app command has an
// unterminated quote", "app command ends in a lone backslash", "app command is empty".
Result<std::vector<std::string>> splitAppCommand(std::string_view command);

// The value of an ExecStart= line that runs exactly `words` as the unit's user: a first word
// beginning with "+", "!", "@", "-" or ":" is refused ("app command must not start with …"),
// since systemd reads those as prefixes that run the command as root or change its meaning, even
// when quoted; "%" and "$" are doubled so that neither a specifier nor a variable expands; words
// with other characters than [A-Za-z0-9_./:=,+@-] are double-quoted with " and \ escaped.
Result<std::string> execStartLine(const std::vector<std::string>& words);

}  // namespace tamrel::sites
