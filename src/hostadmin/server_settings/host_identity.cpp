/*
 * Finds the system's display name, the packages that ask for a reboot and whether a reboot is due.
 * Functions that take text do the parsing and touch nothing; the others fetch that text from files
 * or commands and pass it on. A source that cannot be read ends as an empty value, not as an
 * error.
 */
#include "hostadmin/server_settings/host_identity.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/os_release.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "hostadmin/server_settings/server_settings_paths.hpp"

namespace tamrel::hostadmin {

namespace {

// The newest installed kernel image's version, by the package system's own list.
constexpr std::string_view newestKernelPipeline =
    "dpkg -l 'linux-image-*' 2>/dev/null | grep '^ii' | awk '{print $2}' | sed "
    "'s/linux-image-//' | grep -E '[0-9]+\\.[0-9]+' | sort -V | tail -1";

}  // namespace

std::string osNameOf(std::string_view osRelease) {
    for (std::string_view line : text::splitOn(osRelease, '\n')) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // PRETTY_NAME="Debian GNU/Linux" becomes Debian GNU/Linux; a value without quotes is kept
        // as it is.
        line.remove_prefix(std::string_view("PRETTY_NAME=").size());
        while (!line.empty() && line.front() == '"') line.remove_prefix(1);
        while (!line.empty() && line.back() == '"') line.remove_suffix(1);
        return std::string(line);
    }
    return {};
}

std::string parseOSName() {
    auto text = fs::readFile(host::osReleasePath);
    if (!text) {
        logWarn("failed to read /etc/os-release", {{"error", text.error()}});
        return {};
    }
    return osNameOf(*text);
}

std::vector<std::string> packageNamesOf(std::string_view pkgsFile) {
    std::vector<std::string> names;
    for (std::string_view line : text::splitOn(pkgsFile, '\n')) {
        line = text::trimSpace(line);
        // The trimmed line is compared, so "libc6 " and "libc6" count as one name.
        if (line.empty() || std::ranges::find(names, line) != names.end()) continue;
        names.emplace_back(line);
    }
    return names;
}

std::vector<std::string> rebootRequiredPkgs() {
    // No warning here, unlike parseOSName: the file exists only once a package has asked for a
    // reboot.
    auto text = fs::readFile(rebootRequiredPkgsPath);
    return text ? packageNamesOf(*text) : std::vector<std::string>{};
}

bool kernelUpdatePending(std::string_view runningKernel, std::string_view newestInstalled) {
    // Tests for difference, not order: 6.1.0-18-amd64 running and 6.1.0-21-amd64 installed gives
    // true. An empty side gives false, so a failed command does not announce a reboot.
    return !runningKernel.empty() && !newestInstalled.empty() && runningKernel != newestInstalled;
}

bool rebootRequired() {
    struct stat st {};
    // The marker settles the question without starting the two commands below.
    if (::stat(rebootRequiredMarker, &st) == 0) return true;
    return kernelUpdatePending(
        exec::runChecked({"uname", "-r"}).outputOrWarn(),
        exec::runChecked({"bash", "-c", std::string(newestKernelPipeline)}).outputOrWarn());
}

}  // namespace tamrel::hostadmin
