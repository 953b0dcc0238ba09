#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::hostadmin {

// The rules of the restricted command line, checked before anything runs. A line is split into
// words at white space; no quoting or escaping is understood.

enum class CommandRefusal {
    none,
    empty,              // only white space
    metacharacters,     // one of the refused characters anywhere in the text
    invalidSudo,        // "sudo" not followed by "-u", a user and a command
    invalidSudoTarget,  // root, or a name outside the customer user-name pattern
    notAllowed,         // the command is not wp, chown, chmod or find
    findAction,         // find with a word beyond those that read names and attributes
};

struct CheckedCommand {
    CommandRefusal refusal = CommandRefusal::none;
    // The target of the "sudo -u <user>" form; empty for the plain form.
    std::string sudoUser;
    // The command and its arguments (without the sudo prefix).
    std::vector<std::string> argv;
};

// Checks a command line in the order the answers are defined: empty, refused characters, the
// sudo form and its target's name, the allowed commands, find's actions.
CheckedCommand checkCommandLine(std::string_view line);

// The line for a log: the value of every option whose name holds "pass" (--user_pass=…,
// --admin_password=…, --dbpass=…) replaced by "***", and a word following such an option without
// "=" too.
std::string redactedCommandLine(std::string_view line);

}  // namespace tamrel::hostadmin
