/*
 * Refuses a value that holds characters the target configuration syntax gives a meaning, and
 * leaves quoting or altering it to others. checkConfigValue tests the value byte by byte against
 * delimiters(), then as a whole for a leading "#" and for the opening from expansion(). The first
 * finding ends the check, and refuse() turns it into an invalidInput error.
 */
#include "core/text/config_value.hpp"

#include <fmt/format.h>

namespace tamrel::text {

namespace {

// The names appear in error messages. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new syntax here.
std::string_view syntaxName(ConfigSyntax syntax) {
    switch (syntax) {
        case ConfigSyntax::nginx:
            return "nginx";
        case ConfigSyntax::apache:
            return "Apache";
        case ConfigSyntax::proftpd:
            return "ProFTPD";
        case ConfigSyntax::fail2ban:
            return "fail2ban";
        case ConfigSyntax::systemdUnit:
            return "systemd";
        case ConfigSyntax::cron:
            return "cron";
        case ConfigSyntax::postfixMap:
            return "Postfix";
        case ConfigSyntax::rsyslog:
            return "rsyslog";
    }
    return "configuration";
}

std::string_view delimiters(ConfigSyntax syntax, ValueForm form) {
    // An escaped value may hold the delimiters, but control characters and expansions are still
    // refused by checkConfigValue.
    if (form == ValueForm::escaped) return "";
    const bool word = form == ValueForm::word;
    switch (syntax) {
        case ConfigSyntax::nginx:
            return ";{}\"'\\";
        case ConfigSyntax::apache:
        case ConfigSyntax::proftpd:
            return "\"\\<>";
        case ConfigSyntax::fail2ban:
            return word ? "%<>[];#\"'\\," : "%<>[];#\"'\\";
        case ConfigSyntax::systemdUnit:
            return "%\\\"'$;";
        case ConfigSyntax::cron:
            return "%";
        case ConfigSyntax::postfixMap:
            return word ? "," : "";
        case ConfigSyntax::rsyslog:
            return "\"\\";
    }
    return "";
}

// The opening of an expansion the syntax performs inside values.
std::string_view expansion(ConfigSyntax syntax) {
    // A syntax not named here counts as having no expansion, so a new one that expands values
    // needs its own case.
    switch (syntax) {
        case ConfigSyntax::apache:
            return "${";
        case ConfigSyntax::proftpd:
            return "%{";
        default:
            return {};
    }
}

std::string describe(unsigned char c) {
    // The order matters: NUL and line breaks also lie below 0x20 and would otherwise be reported
    // by number.
    if (c == 0) return "a NUL";
    if (c == '\n' || c == '\r') return "a line break";
    if (c < 0x20 || c == 0x7f) return fmt::format("the control character 0x{:02x}", c);
    if (c == ' ' || c == '\t') return "white space";
    return fmt::format("\"{}\"", static_cast<char>(c));
}

Result<void> refuse(std::string_view what, std::string_view value, std::string_view holds) {
    // "{:?}" prints the value quoted and with control characters escaped, so a line break in it
    // cannot split the message.
    return std::unexpected(Error(fmt::format("invalid {}: {:?} holds {}", what, value, holds),
                                 ErrorCode::invalidInput));
}

}  // namespace

Result<void> checkConfigValue(std::string_view what, std::string_view value, ConfigSyntax syntax,
                              ValueForm form) {
    const std::string_view special = delimiters(syntax, form);
    // Unsigned, so that the bytes of UTF-8 text, 0x80 and above, do not compare as less than 0x20.
    for (unsigned char c : value) {
        // A tab passes here; only the word form refuses it, below.
        if ((c < 0x20 && c != '\t') || c == 0x7f) return refuse(what, value, describe(c));
        if (form == ValueForm::word && (c == ' ' || c == '\t')) {
            return refuse(what, value, describe(c));
        }
        if (special.find(static_cast<char>(c)) != std::string_view::npos) {
            return refuse(
                what, value,
                fmt::format("{}, which {} reads as syntax", describe(c), syntaxName(syntax)));
        }
    }
    if (form != ValueForm::escaped && value.starts_with('#'))
        return refuse(what, value, "\"#\" at the start (a comment)");
    // The opening counts as a whole: for Apache "a${b" is refused while "a$b" passes.
    if (std::string_view open = expansion(syntax);
        !open.empty() && value.find(open) != value.npos) {
        return refuse(what, value,
                      fmt::format("\"{}\", which {} expands", open, syntaxName(syntax)));
    }
    return {};
}

}  // namespace tamrel::text
