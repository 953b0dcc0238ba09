#pragma once

#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::text {

// The configuration languages the agent writes values from requests and customers into.
enum class ConfigSyntax {
    nginx,
    apache,
    proftpd,
    fail2ban,
    systemdUnit,
    cron,
    postfixMap,
    rsyslog,
};

// Where a value stands in its line: as one word among others (a server name, an address, a map
// key), as free text that runs to the end of the line or sits inside the format's quotes (a
// command, a realm, a description), or as text the writer quotes and escapes for the syntax
// itself (a command line rendered word by word), where only what no escape can carry is refused.
enum class ValueForm {
    word,
    text,
    escaped,
};

// The one check for a value before it is written into a configuration text of `syntax`. Refused,
// whatever the syntax: a NUL (C readers end the text there), a line break or any other control
// character but the tab (it would end the line and start a directive of the sender's choosing),
// and, unless escaped, a "#" at the start (a comment). Refused besides, per syntax, the characters
// that end or reinterpret the value there:
// - nginx:        ; { } " ' \           (end the directive, open a block, end the quoting)
// - apache:       " \ < > and "${"     (quoting, line continuation, sections, Define expansion)
// - proftpd:      " \ < > and "%{"     (the same, and environment expansion)
// - fail2ban:     % < > [ ] ; # " ' \  (interpolation, action tags and options, inline comments)
// - systemdUnit:  % \ " ' $ ;           (specifiers, escapes, quoting, expansion, command lists)
// - cron:         %                     (cron turns it into a line break of the command's input)
// - postfixMap:   nothing more in text; a word also refuses ","
// - rsyslog:      " \                  (end the quoted value, escape)
// A word refuses white space too, and in fail2ban also "," (both separate list entries); an escaped
// value is refused only for the characters refused whatever the syntax.
// Failure (ErrorCode::invalidInput): "invalid <what>: <value, quoted> holds <what it holds>".
Result<void> checkConfigValue(std::string_view what, std::string_view value, ConfigSyntax syntax,
                              ValueForm form = ValueForm::word);

}  // namespace tamrel::text
