/*
 * Decides whether a restricted command line may run, splits it into an argument vector, and masks
 * secrets in a line meant for the log. The check stops at the first broken rule and returns a
 * result that holds just the refusal. It judges the command and its form, not the paths chown,
 * chmod or wp are given.
 */
#include "hostadmin/maintenance/command_rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

#include "core/patterns/patterns.hpp"
#include "core/text/split.hpp"
#include "hostadmin/maintenance/find_expression.hpp"

namespace tamrel::hostadmin {

namespace {

// Line breaks are listed here although they also separate words; a line of nothing but line breaks
// still answers empty, because that test runs first.
constexpr std::string_view refusedCharacters = ";|&`$(){}<>\n\r\\'\"*?~";
constexpr std::string_view commandSeparators = " \t\n\r\v\f";

constexpr std::array<std::string_view, 4> allowedCommands = {"wp", "chown", "chmod", "find"};

bool allowedCommand(std::string_view word) {
    return std::ranges::find(allowedCommands, word) != allowedCommands.end();
}

// An option name that stands for a secret.
bool secretOption(std::string_view word) {
    if (!word.starts_with("--")) return false;
    // Takes the text between "--" and "=", so "--User_Pass=x" gives "user_pass" once lowered. The
    // match may lie anywhere in the name, so "--bypass" counts as well.
    std::string name(word.substr(
        2, word.find('=') == std::string_view::npos ? std::string_view::npos : word.find('=') - 2));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("pass") != std::string::npos;
}

}  // namespace

CheckedCommand checkCommandLine(std::string_view line) {
    std::vector<std::string_view> words = text::splitFields(line, commandSeparators);
    if (words.empty()) return {CommandRefusal::empty};
    if (line.find_first_of(refusedCharacters) != std::string_view::npos) {
        return {CommandRefusal::metacharacters};
    }
    CheckedCommand checked;
    size_t first = 0;
    if (words[0] == "sudo") {
        // Four words are the least: sudo, -u, the user and a command. This also guarantees that
        // words[3] exists below.
        if (words.size() < 4 || words[1] != "-u") return {CommandRefusal::invalidSudo};
        if (words[2] == "root" ||
            !patterns::matches(patterns::customerUsernamePattern(), words[2])) {
            return {CommandRefusal::invalidSudoTarget};
        }
        checked.sudoUser = words[2];
        first = 3;
    }
    if (!allowedCommand(words[first])) return {CommandRefusal::notAllowed};
    if (words[first] == "find" &&
        !parseFindArguments(std::span(words).subspan(first + 1)).readsOnlyNamesAndAttributes) {
        return {CommandRefusal::findAction};
    }
    // The words are views into line; argv copies them, so the result may outlive the text it came
    // from.
    checked.argv.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    return checked;
}

std::string redactedCommandLine(std::string_view line) {
    std::string out;
    bool hideNext = false;
    for (std::string_view word : text::splitFields(line, commandSeparators)) {
        if (!out.empty()) out += ' ';
        // Tested before the word itself is judged: in "--dbpass --force" the second word is masked
        // too, even though it looks like an option.
        if (hideNext) {
            out += "***";
            hideNext = false;
        } else if (secretOption(word)) {
            size_t eq = word.find('=');
            if (eq == std::string_view::npos) {
                out += word;
                hideNext = true;
            } else {
                out += word.substr(0, eq + 1);
                out += "***";
            }
        } else {
            out += word;
        }
    }
    return out;
}

}  // namespace tamrel::hostadmin
