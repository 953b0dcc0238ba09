#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// The panel's wp-cli console line split at every run of white space: no quoting, no escaping.
std::vector<std::string> splitWPCLICommand(std::string_view command);

// What keeps a console line from running, or nothing: the first of "eval", "shell", "db drop",
// "db reset", "config delete", "server" found anywhere in the line (any case, white space runs
// read as one blank); then, on its arguments, the options that run PHP of the caller's choice
// ("--exec", "--require", with or without "=value"), the "package" group (installs and runs
// code from elsewhere) and "db query"/"db cli" (any SQL, a drop included).
std::optional<std::string> blockedWPCLIWord(std::string_view command);

// What a console line gave: wp-cli's output (empty when it failed) and 0, or 1 for any failure
// whatever wp-cli's exit status.
struct WPConsoleOutput {
    std::string Output;
    int ExitCode = 0;
    static constexpr auto fields() {
        return std::tuple{field("output", &WPConsoleOutput::Output),
                          field("exit_code", &WPConsoleOutput::ExitCode)};
    }
};

// Runs the console line `command`, split by splitWPCLICommand, through the customer's wp-cli on
// the installation, without standard input: a command that asks for a confirmation stops. A line
// blockedWPCLIWord refuses answers 403 "blocked command: <word>" and runs nothing; a failing
// command is no refusal, only its exit code says so.
Outcome<WPConsoleOutput> runWPConsoleLine(const WPSite& site, std::string_view command);

}  // namespace tamrel::wordpress
