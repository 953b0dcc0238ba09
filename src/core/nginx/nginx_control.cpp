#include "core/nginx/nginx_control.hpp"

#include <algorithm>

#include "core/exec/run.hpp"
#include "core/exec/run_command.hpp"
#include "core/host/trim_space.hpp"
#include "core/nginx/vhost_log_dirs.hpp"

namespace tamrel {

namespace {

constexpr std::string_view whiteSpace = " \t\n\r\v\f";

}  // namespace

Result<void> nginxTest() {
    ensureVhostLogDirs();
    return runCommand("nginx", {"-t"});
}

std::vector<std::string> splitReloadCommand(std::string_view command) {
    std::vector<std::string> pieces;
    for (;;) {
        size_t start = command.find_first_not_of(whiteSpace);
        if (start == std::string_view::npos) return pieces;
        command.remove_prefix(start);
        size_t end = std::min(command.find_first_of(whiteSpace), command.size());
        pieces.emplace_back(command.substr(0, end));
        command.remove_prefix(end);
    }
}

Result<void> nginxReload(std::string_view command) {
    std::vector<std::string> argv = splitReloadCommand(command);
    if (argv.empty()) return fail("nginx reload command is empty");
    auto run = exec::run(argv, {.capture = exec::Capture::stderrOnly});
    if (run && run->ok()) return {};
    Error cause = run ? run->failure() : run.error();
    std::string text = fmt::format("{}: {}: {}", command, cause.text(),
                                   trimSpace(run ? std::string_view(run->err) : ""));
    return std::unexpected(Error::wrapping(std::move(text), std::move(cause)));
}

Result<void> reloadActiveWebserver(const Config&) {
    if (auto tested = nginxTest(); !tested) return tested;
    const std::vector<std::string> args{"reload", "nginx"};
    auto run = exec::run({"systemctl", "reload", "nginx"}, {.capture = exec::Capture::combined});
    if (run && run->ok()) return {};
    return std::unexpected(commandError("systemctl", args, run ? run->failure() : run.error(),
                                        run ? std::string_view(run->out) : ""));
}

}  // namespace tamrel
