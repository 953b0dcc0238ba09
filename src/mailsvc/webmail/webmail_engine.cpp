/*
 * Tells which engine serves webmail and finds the paths its vhosts need, looking at the file
 * system on each call. The choices sit in engineIsSOGo and choosePanelSocket, which work only on
 * their arguments; webmailEngineIsSOGo and panelPHPFPMSocket gather the input for them.
 * writeWebmailEngine stores the marker that the next engine query reads.
 */
#include "mailsvc/webmail/webmail_engine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_versions.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/groupware/sogo_paths.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

// A dangling link counts as absent, as does a path that stat cannot reach.
bool pathPresent(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

constexpr std::string_view phpRunDir = "/run/php/";
constexpr std::string_view phpSocketPrefix = "php";
constexpr std::string_view phpSocketSuffix = "-fpm.sock";

std::string sharedSocketPath(std::string_view branch) {
    return std::string(phpRunDir).append(phpSocketPrefix).append(branch).append(phpSocketSuffix);
}

}  // namespace

bool engineIsSOGo(const std::optional<std::string>& marker, bool roundcube) {
    if (!marker) return !roundcube;
    // An empty marker is not a missing one: it gives false, even where Roundcube is not installed.
    return text::equalsIgnoreCase(text::trimSpace(*marker), "sogo");
}

bool webmailEngineIsSOGo() {
    auto marker = fs::readFile(webmailEngineMarker());
    return engineIsSOGo(marker ? std::optional(*marker) : std::nullopt, roundcubeInstalled());
}

Result<void> writeWebmailEngine(std::string_view engine) {
    return fs::writeFile(webmailEngineMarker(), std::string(engine) + "\n",
                         {.mode = 0644, .keepExisting = true});
}

bool roundcubeInstalled() {
    return pathPresent(roundcubeShareDir()) || pathPresent(roundcubeEtcDir());
}

bool sogoConfigured() {
    return pathPresent(groupware::sogoConfPath());
}

std::string sogoWebResourcesDir() {
    if (!pathPresent(groupware::sogoResourcesShare()) &&
        pathPresent(groupware::sogoResourcesLib())) {
        return groupware::sogoResourcesLib();
    }
    return groupware::sogoResourcesShare();
}

std::string choosePanelSocket(const std::vector<std::string>& runPhpNames,
                              const std::vector<std::string>& installedBranches) {
    std::string best;
    for (const std::string& name : runPhpNames) {
        std::string_view n = name;
        if (!n.starts_with(phpSocketPrefix) || !n.ends_with(phpSocketSuffix)) continue;
        n.remove_prefix(phpSocketPrefix.size());
        n.remove_suffix(phpSocketSuffix.size());
        // "php8.3-fpm.sock" leaves "8.3" to test, "php-fpm.sock" an empty string.
        if (!patterns::matches(patterns::phpVersionPattern(), n)) continue;
        // The empty start value sorts below any path, so the first match replaces it; of 8.3 and
        // 8.4 the socket of 8.4 stays.
        best = std::max(best, sharedSocketPath(n));
    }
    if (!best.empty()) return best;
    if (!installedBranches.empty()) {
        return sharedSocketPath(*std::ranges::max_element(installedBranches));
    }
    return sharedSocketPath("8.4");
}

std::string panelPHPFPMSocket() {
    std::vector<std::string> names;
    std::error_code ec;
    // If the directory cannot be opened, ec makes this an end iterator: the loop does not run and
    // the installed branches decide.
    for (const auto& entry : std::filesystem::directory_iterator(phpRunDir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return choosePanelSocket(names, php::detectPHPVersions());
}

}  // namespace tamrel::mailsvc
