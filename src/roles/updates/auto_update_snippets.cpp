/*
 * Builds the texts of the unattended-upgrades snippets and, at start-up, puts three of them on
 * disk. Each start-up task passes its gates in order: its switch where it has one, the Debian
 * check, then a comparison of the file with the wanted text, so a start that finds nothing to
 * change writes nothing. The panel snippet is worked out at each start: the host is cut from the
 * configured repository URL, the source lists are searched for that host to learn the channel, and
 * both go into the origin pattern. The switch check is shared with the security catch-up.
 */
#include "roles/updates/auto_update_snippets.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/apt/apt_paths.hpp"
#include "core/config/settings.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/os_release.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "roles/updates/security_catchup.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

// The file is compared with this text byte for byte, so an edit here, even to its comment lines,
// makes the next start on a Debian host rewrite the file, enable the service again and schedule
// another catch-up. The two dpkg options work as a pair: confdef takes dpkg's default answer where
// there is one, and confold keeps the old file where there is none.
const std::string_view securityUpdatesSnippet =
    "// tamrel — apply Debian OS security updates automatically.\n"
    "// Matches by the stable Debian-Security label; the default a=<codename>-security\n"
    "// does not match on trixie (security suite is a=stable-security).\n"
    "APT::Periodic::Update-Package-Lists \"1\";\n"
    "APT::Periodic::Unattended-Upgrade \"1\";\n"
    "Unattended-Upgrade::Origins-Pattern {\n"
    "    \"origin=Debian,label=Debian-Security\";\n"
    "};\n"
    "// Keep tamrel-managed service configs (postfix, dovecot, roundcube, …) on\n"
    "// upgrade — never prompt, never clobber them with the maintainer's version.\n"
    "Dpkg::Options {\n"
    "    \"--force-confdef\";\n"
    "    \"--force-confold\";\n"
    "};\n";

const std::string_view releaseInfoSnippet =
    "// tamrel — tolerate a third-party repo changing its Origin/Label so that\n"
    "// apt-get update never hard-fails (exit 100) and silently blocks the panel\n"
    "// self-update and unattended-upgrades. Package signatures are still verified.\n"
    "// Scoped to Origin+Label only — Suite/Codename drift is NOT auto-accepted, so\n"
    "// a controlled OS upgrade still surfaces it.\n"
    "Acquire::AllowReleaseInfoChange::Origin \"true\";\n"
    "Acquire::AllowReleaseInfoChange::Label \"true\";\n";

// The channel is used twice, in the comment line and as the component, so a new channel changes
// the text in both places and the file is rewritten. Doubled braces are fmt's escape for a single
// brace in the output.
std::string panelUpdatesSnippet(std::string_view channel, std::string_view host) {
    return fmt::format(
        "// tamrel — auto-update the panel + agent from the tamrel {0} channel,\n"
        "// so fixes and the Roundcube→SOGo cutover reach the fleet without a manual click.\n"
        "// Opt-out: set TAMREL_AUTO_UPDATE=off in the agent environment.\n"
        "Unattended-Upgrade::Origins-Pattern {{\n"
        "    \"site={1},component={0}\";\n"
        "}};\n",
        channel, host);
}

std::string autoUpdatesSnippet(std::string_view codename) {
    return fmt::format(
        "// tamrel automatic package updates — managed by panel.\n"
        "APT::Periodic::Update-Package-Lists \"1\";\n"
        "APT::Periodic::Unattended-Upgrade \"1\";\n"
        "\n"
        "Unattended-Upgrade::Allowed-Origins {{\n"
        "    \"origin=,archive={}\";\n"
        "}};\n"
        "\n"
        "Unattended-Upgrade::Package-Whitelist {{\n"
        "    \"tamrel-sitedesk\";\n"
        "    \"tamrel-agent\";\n"
        "}};\n",
        codename);
}

std::string phpAutoPatchSnippet(std::string_view host) {
    return fmt::format(
        "// tamrel — automatically apply Orvek PHP patch releases. Opt-in (admin-\n"
        "// enabled via the Security Advisor), unlike Debian security updates: Orvek\n"
        "// does not separate security-only from bugfix-only releases, so this is a\n"
        "// deliberate trade-off, not an unconditional default.\n"
        "APT::Periodic::Update-Package-Lists \"1\";\n"
        "APT::Periodic::Unattended-Upgrade \"1\";\n"
        "\n"
        "Unattended-Upgrade::Allowed-Origins {{\n"
        "    \"origin={}\";\n"
        "}};\n"
        "\n"
        "Unattended-Upgrade::Package-Whitelist {{\n"
        "    \"php*\";\n"
        "}};\n",
        host);
}

// Cuts the text down step by step: "user:pw@host:8443/deb" becomes "user:pw@host:8443", then
// "host:8443", then "host". A text without "://" is taken as starting at the user or host part.
std::string urlHostName(std::string_view url) {
    if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
    }
    // The path goes first, so that an "@" or ":" inside a path or query cannot be taken for the
    // end of the user part or the start of a port.
    url = url.substr(0, url.find_first_of("/?#"));
    // The last "@" counts, so a password that itself contains one is dropped whole.
    if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
    // An IPv6 address is full of colons, so it must be handled before the port cut: "[::1]:80"
    // gives "[::1]", brackets kept. Without a closing bracket, find returns npos, npos + 1 wraps
    // to 0 and the result is empty.
    if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
    return std::string(url.substr(0, url.find(':')));
}

// An unset variable leaves the task on, and so do values such as "0" or "false"; " OFF " turns it
// off.
bool autoUpdateSwitchOff(config::SettingName variable) {
    const char* value = config::settingText(variable);
    return value != nullptr && text::equalsIgnoreCase(text::trimSpace(value), "off");
}

// "ID_LIKE=debian" does not match, because "ID=" has to stand directly before the name; a
// derivative that only declares its likeness is therefore not treated as Debian.
bool isDebianOSRelease(std::string_view osRelease) {
    return osRelease.find("ID=debian") != std::string_view::npos;
}

// For a line of the form "deb <URL with host> trixie testing" the last field gives "testing". A
// matching line that ends in another component, such as "main", is passed over and the search goes
// on.
std::string aptComponentOf(const std::vector<std::string>& lists, std::string_view host) {
    for (const std::string& list : lists) {
        // An empty host would be found in every text, so without this test the first line of
        // another repository ending in "stable" or "testing" would decide the channel.
        if (host.empty() || list.find(host) == std::string::npos) continue;
        for (std::string_view line : text::splitOn(list, '\n')) {
            line = text::trimSpace(line);
            if (line.empty() || line.starts_with('#') ||
                line.find(host) == std::string_view::npos) {
                continue;
            }
            // The line is known not to be blank here, so there is a last field for back() to
            // return.
            std::vector<std::string_view> fields = text::splitFields(line, " \t\r\v\f");
            if (fields.back() == "stable" || fields.back() == "testing") {
                return std::string(fields.back());
            }
        }
    }
    return "stable";
}

std::string tamrelAptComponent(const Config& cfg) {
    std::vector<std::string> lists;
    // The first qualifying line wins, so the order of these paths decides the channel when several
    // lists name the host.
    for (const std::string& path : fs::globPaths(apt::sourceListsGlob())) {
        if (auto text = fs::readFile(path)) lists.push_back(std::move(*text));
    }
    return aptComponentOf(lists, urlHostName(cfg.panelRepositoryURL));
}

namespace {

// An os-release that cannot be read counts as not Debian, which makes the start-up tasks do
// nothing.
bool hostRunsDebian() {
    auto osRelease = fs::readFile(host::osReleasePath);
    return osRelease && isDebianOSRelease(*osRelease);
}

// The snippet at `path` already holds `text` byte for byte.
bool snippetCurrent(const char* path, std::string_view text) {
    // A missing or unreadable file counts as out of date, so the caller goes on to write it.
    auto current = fs::readFile(path);
    return current && *current == text;
}

Result<void> writeSnippet(const char* path, std::string_view text) {
    return fs::writeFile(path, text, {.mode = 0644});
}

}  // namespace

void EnsureSecurityAutoUpdates(const Config&) {
    if (autoUpdateSwitchOff("TAMREL_AUTO_SECURITY") || !hostRunsDebian()) return;
    // Returning here also skips the service and the catch-up, so a service an administrator has
    // disabled stays disabled as long as the file is unchanged.
    if (snippetCurrent(securityUpdatesSnippetPath, securityUpdatesSnippet)) return;
    if (auto written = writeSnippet(securityUpdatesSnippetPath, securityUpdatesSnippet); !written) {
        logWarn("security auto-updates: write failed", {{"error", written.error()}});
        return;
    }
    logInfo("security auto-updates config ensured", {{"path", securityUpdatesSnippetPath}});
    (void)systemd::enableNow("unattended-upgrades");
    // Comes after the write so that the upgrade run reads the new snippet. It only schedules a
    // background thread, so the start-up is not held up by package work.
    triggerSecurityCatchUp();
}

void EnsureTamrelAutoUpdates(const Config& cfg) {
    if (autoUpdateSwitchOff("TAMREL_AUTO_UPDATE") || !hostRunsDebian()) return;
    const std::string channel = tamrelAptComponent(cfg);
    // Both values are read afresh at each start: when a source list moves from "stable" to
    // "testing", the text differs from the file and is written again.
    const std::string text = panelUpdatesSnippet(channel, urlHostName(cfg.panelRepositoryURL));
    if (snippetCurrent(panelUpdatesSnippetPath, text)) return;
    if (auto written = writeSnippet(panelUpdatesSnippetPath, text); !written) {
        logWarn("tamrel auto-updates: write failed", {{"error", written.error()}});
        return;
    }
    logInfo("tamrel auto-updates enabled",
            {{"path", panelUpdatesSnippetPath}, {"component", channel}});
}

// This task has no environment switch; on Debian it puts the file back at the next start even
// after someone has deleted or edited it.
void EnsureAptReleaseInfoTolerance(const Config&) {
    if (!hostRunsDebian()) return;
    if (snippetCurrent(releaseInfoSnippetPath, releaseInfoSnippet)) return;
    if (auto written = writeSnippet(releaseInfoSnippetPath, releaseInfoSnippet); !written) {
        logWarn("apt releaseinfo tolerance: write failed", {{"error", written.error()}});
        return;
    }
    logInfo("apt releaseinfo tolerance config ensured", {{"path", releaseInfoSnippetPath}});
}

}  // namespace tamrel::roles
