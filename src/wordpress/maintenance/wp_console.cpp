/*
 * Screens a console line and hands it to wp-cli when nothing in it is blocked. Check and run share
 * one splitter, so the words examined are the arguments passed on, except that the check works on
 * a lowered copy.
 */
#include "wordpress/maintenance/wp_console.hpp"

#include <array>
#include <cctype>

namespace tamrel::wordpress {

namespace {

// Matched as plain substrings, so "observer" is refused for containing "server". Entries must be
// lower-case with single blanks.
constexpr std::array<std::string_view, 6> wpCLIBlockedWords = {
    "eval", "shell", "db drop", "db reset", "config delete", "server"};

// The cast matters because tolower is undefined for negative char values.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::vector<std::string> splitWPCLICommand(std::string_view command) {
    std::vector<std::string> args;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && std::isspace(static_cast<unsigned char>(command[i]))) ++i;
        size_t start = i;
        while (i < command.size() && !std::isspace(static_cast<unsigned char>(command[i]))) ++i;
        // White space at the end leaves i equal to start and adds no empty argument.
        if (i > start) args.emplace_back(command.substr(start, i - start));
    }
    return args;
}

std::optional<std::string> blockedWPCLIWord(std::string_view command) {
    // Splitting and rejoining turns "DB   Drop" into "db drop", which the table can match.
    std::vector<std::string> args = splitWPCLICommand(lowered(command));
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    for (std::string_view word : wpCLIBlockedWords) {
        if (line.find(word) != std::string::npos) return std::string(word);
    }
    std::vector<std::string_view> words;
    for (const std::string& arg : args) {
        for (std::string_view option : {"--exec", "--require"}) {
            if (arg == option || arg.starts_with(std::string(option) + "=")) {
                return std::string(option);
            }
        }
        // Options are left out, so "--quiet db query" still has "db" and "query" as its first two
        // words.
        if (!arg.starts_with('-')) words.push_back(arg);
    }
    if (!words.empty() && words[0] == "package") return "package";
    if (words.size() >= 2 && words[0] == "db" && (words[1] == "query" || words[1] == "cli")) {
        return "db " + std::string(words[1]);
    }
    return std::nullopt;
}

Outcome<WPConsoleOutput> runWPConsoleLine(const WPSite& site, std::string_view command) {
    if (auto blocked = blockedWPCLIWord(command)) {
        return refuse(403, "blocked command: " + *blocked, "Dieser Befehl ist nicht erlaubt");
    }
    // Runs the line as typed, since lowering could change names and values in it.
    auto output = wpCLI(site, splitWPCLICommand(command));
    return WPConsoleOutput{.Output = output.value_or(""), .ExitCode = output ? 0 : 1};
}

}  // namespace tamrel::wordpress
