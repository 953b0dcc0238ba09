/*
 * Splits the configured reload command into an argument vector and runs it, turning an empty
 * command or a failed run into an error.
 */
#include "core/nginx/nginx_control.hpp"

#include <algorithm>

#include "core/exec/checked_run.hpp"

namespace tamrel::nginx {

namespace {

constexpr std::string_view whiteSpace = " \t\n\r\v\f";

}  // namespace

std::vector<std::string> splitReloadCommand(std::string_view command) {
    std::vector<std::string> pieces;
    for (;;) {
        size_t start = command.find_first_not_of(whiteSpace);
        if (start == std::string_view::npos) return pieces;
        command.remove_prefix(start);
        // The last word has no white space after it: find_first_of gives npos, which min cuts to
        // the remaining length, so remove_prefix stays in range. "nginx -s reload" gives three
        // pieces.
        size_t end = std::min(command.find_first_of(whiteSpace), command.size());
        pieces.emplace_back(command.substr(0, end));
        command.remove_prefix(end);
    }
}

Result<void> reloadWith(std::string_view command) {
    std::vector<std::string> argv = splitReloadCommand(command);
    if (argv.empty()) return fail("nginx reload command is empty");
    exec::CheckedRun run = exec::runChecked(argv, {.capture = exec::Capture::stderrOnly});
    if (run.ok()) return {};
    // The command as configured, not as split, so the text matches what the administrator wrote.
    return std::unexpected(run.errorAs(command));
}

}  // namespace tamrel::nginx
