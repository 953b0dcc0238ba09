/*
 * Takes a customer's command line apart into words and joins words into an ExecStart= value.
 * splitAppCommand removes the shell quoting and execStartLine adds systemd's. The words between
 * the two are plain text with no quoting left, so a caller can change one before it is rendered.
 */
#include "sites/apps/app_exec_start.hpp"

#include <algorithm>

#include "core/text/config_value.hpp"

namespace tamrel::sites {

namespace {

// "%" and "$" are not plain, so a word that holds one is quoted as well as having it doubled.
bool plainChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:=,+@-").find(c) != std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> splitAppCommand(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: node '' gives two words, the second empty,
    // while several blanks in a row add none.
    bool inWord = false;
    // The words are quoted and escaped for systemd below; what no escape carries is refused.
    if (auto ok = text::checkConfigValue("app command", command, text::ConfigSyntax::systemdUnit,
                                         text::ValueForm::escaped);
        !ok) {
        return std::unexpected(ok.error());
    }
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            size_t end = command.find('\'', i + 1);
            if (end == std::string_view::npos) return fail("app command has an unterminated quote");
            word.append(command.substr(i + 1, end - i - 1));
            // The loop's own step passes the closing quote and the word goes on, so a'b c'd is the
            // single word "ab cd".
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= command.size()) return fail("app command has an unterminated quote");
                if (command[i] == '"') break;
                // Before any other character the backslash stays, so "a\n" keeps both the
                // backslash and the n.
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos) {
                    ++i;
                }
                word += command[i];
            }
        } else if (c == '\\') {
            if (i + 1 >= command.size()) return fail("app command ends in a lone backslash");
            word += command[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) return fail("app command is empty");
    return words;
}

Result<std::string> execStartLine(const std::vector<std::string>& words) {
    // The prefix check below reads the first character, so the first word must not be empty.
    if (words.empty() || words.front().empty()) return fail("app command names no program");
    if (std::string_view("+!@-:").find(words.front().front()) != std::string_view::npos) {
        return failf(
            "app command must not start with {:?}: systemd would run it with other "
            "privileges or another meaning",
            words.front().substr(0, 1));
    }
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        bool quote = word.empty() || !std::ranges::all_of(word, plainChar);
        if (quote) line += '"';
        // The word 50% "x" comes out as "50%% \"x\"". An empty word comes out as "", so it still
        // counts as an argument.
        for (char c : word) {
            if (c == '%' || c == '$') line += c;  // "%%" and "$$" stand for the character itself
            if (quote && (c == '"' || c == '\\')) line += '\\';
            line += c;
        }
        if (quote) line += '"';
    }
    return line;
}

}  // namespace tamrel::sites
