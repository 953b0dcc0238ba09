#include "firewall/fail2ban/whitelist_file.hpp"

#include <algorithm>
#include <mutex>

#include "core/fs/write_file.hpp"
#include "core/net/ip_text.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/text/config_value.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::firewall {

namespace {

std::mutex whitelistFileMutex;

}  // namespace

Result<std::vector<std::string>> acceptWhitelistEntries(const std::vector<std::string>& entries) {
    std::vector<std::string> accepted;
    for (const std::string& entry : entries) {
        std::string trimmed(text::trimSpace(entry));
        if (trimmed.empty() || std::ranges::find(accepted, trimmed) != accepted.end()) continue;
        if (auto ok = text::checkConfigValue("IP/CIDR", trimmed, text::ConfigSyntax::fail2ban);
            !ok) {
            return std::unexpected(ok.error());
        }
        if (!net::isIPOrCIDR(trimmed)) return fail("invalid IP/CIDR: " + trimmed);
        accepted.push_back(std::move(trimmed));
    }
    return accepted;
}

std::string renderWhitelist(const std::vector<std::string>& accepted) {
    std::string text =
        "# Managed by tamrel Sitedesk — fail2ban whitelist. DO NOT EDIT by hand.\n"
        "[DEFAULT]\n"
        "ignoreip = 127.0.0.1/8 ::1";
    for (const std::string& entry : accepted) text.append(" ").append(entry);
    text.append("\n");
    return text;
}

std::unique_lock<std::mutex> lockWhitelistFile() {
    return std::unique_lock(whitelistFileMutex);
}

Result<void> writeWhitelist(const std::vector<std::string>& accepted, const std::string& file) {
    return fs::writeFile(file, renderWhitelist(accepted), {.mode = 0644, .keepExisting = true});
}

}  // namespace tamrel::firewall
