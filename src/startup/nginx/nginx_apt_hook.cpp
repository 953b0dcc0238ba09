/*
 * Builds and installs an APT drop-in that calls the running agent again after each package run.
 * The text is made from the agent's own path, which is vetted first because it ends up inside a
 * shell command within a quoted APT string. The file is written only when its text differs, so
 * repeated starts leave it alone.
 */
#include "startup/nginx/nginx_apt_hook.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/apt/apt_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"

namespace tamrel::startup {

namespace {

// The parameter is unsigned because isalnum is undefined for negative char values.
bool plainPathCharacter(unsigned char c) {
    return std::isalnum(c) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '+';
}

}  // namespace

std::optional<std::string> nginxAptHookText(std::string_view agentExe) {
    if (!agentExe.starts_with('/') || !std::ranges::all_of(agentExe, plainPathCharacter)) {
        return std::nullopt;
    }
    // Doubled braces come out as single ones. The "-x" test makes the hook do nothing once the
    // agent is gone, and "|| true" keeps a failed repair from failing the package run.
    return fmt::format(
        "// tamrel: re-asserts the nginx.conf vhost includes after any apt or dpkg run that may\n"
        "// tamrel: have rewritten nginx.conf (for example a switch of the nginx packages), so\n"
        "// tamrel: that customer vhosts never silently stop loading.\n"
        "DPkg::Post-Invoke {{ \"if [ -x {0} ] && command -v nginx >/dev/null 2>&1; then {0} "
        "nginx-ensure-includes || true; fi\"; }};\n",
        agentExe);
}

void ensureNginxAptHook() {
    struct stat st {};
    if (::stat(apt::confDir(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    // When the running file has been replaced, Linux appends " (deleted)" to this link; the blank
    // then makes nginxAptHookText refuse the path.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    std::optional<std::string> text = nginxAptHookText(exe.string());
    if (!text) {
        logWarn("nginx apt hook: agent path unfit for a shell command, hook not written",
                {{"path", exe.string()}});
        return;
    }
    if (auto current = fs::readFile(apt::nginxIncludesHook()); current && *current == *text) return;
    if (auto written = fs::writeFile(apt::nginxIncludesHook(), *text, {.mode = 0644}); !written) {
        logWarn("nginx apt hook: write failed", {{"error", written.error()}});
    }
}

}  // namespace tamrel::startup
