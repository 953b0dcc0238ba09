/*
 * Handles vhosts that consist of a file in sites-available and a link of the same name in
 * sites-enabled. Both paths come from one file name, which the claim check, the writing and the
 * removal share. The functions change files only and neither test nor reload nginx, so they are
 * meant as steps of a surrounding nginx change. The listing goes the other way and recovers the
 * hosts from the names found in sites-enabled.
 */
#include "mailsvc/webmail/linked_vhost.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/customer/vhost_claim.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

std::string availableVhostPath(std::string_view fileName) {
    return fmt::format("{}/{}", nginx::sitesAvailableDir(), fileName);
}

std::string enabledVhostPath(std::string_view fileName) {
    return fmt::format("{}/{}", nginx::sitesEnabledDir(), fileName);
}

Result<void> checkLinkedVhostClaim(const Config& cfg, std::string_view fileName,
                                   std::string_view host, bool checkNames) {
    // Both paths are claimed, because a write replaces what stands at either of them.
    const customer::VhostClaim claim{
        .customer = "",
        .serverNames = {std::string(host)},
        .files = {availableVhostPath(fileName), enabledVhostPath(fileName)}};
    return checkNames ? customer::checkVhostClaim(cfg, claim) : customer::checkVhostFiles(claim);
}

Result<void> writeLinkedVhost(std::string_view fileName, std::string_view text,
                              std::string_view kind) {
    const std::string available = availableVhostPath(fileName);
    const std::string enabled = enabledVhostPath(fileName);
    if (auto written = fs::writeFile(available, text, {.mode = 0644, .keepExisting = true});
        !written) {
        return wrapf(written.error(), "write {} vhost: {}", kind);
    }
    ::unlink(enabled.c_str());
    // symlink does not replace an existing name but fails with EEXIST, hence the unlink before it.
    if (::symlink(available.c_str(), enabled.c_str()) != 0) {
        return failf("enable {} vhost: {}", kind, fs::sysError("symlink", enabled, errno).text());
    }
    return {};
}

// The link goes first, so that it never points to a file that is already gone.
void removeLinkedVhost(std::string_view fileName) {
    ::unlink(enabledVhostPath(fileName).c_str());
    ::unlink(availableVhostPath(fileName).c_str());
}

std::vector<std::string> enabledLinkedVhostHosts(std::string_view prefix) {
    std::vector<std::string> hosts;
    for (const std::string& path :
         fs::globPaths(fmt::format("{}/{}*{}", nginx::sitesEnabledDir(), prefix, vhostSuffix))) {
        std::string_view name = fs::baseName(path);
        // The glob has matched prefix and suffix, so both can be cut off by length: with the
        // prefix "tamrel-webmail-", the file "tamrel-webmail-mail.example.com.conf" leaves
        // "mail.example.com".
        name.remove_prefix(prefix.size());
        name.remove_suffix(vhostSuffix.size());
        // The glob's star also matches nothing, which leaves an empty name; that and names not in
        // lower case are dropped along with those that are no domain.
        if (name.empty() || name != text::toLowerAscii(name) ||
            !patterns::matches(patterns::domainNamePattern(), name)) {
            continue;
        }
        hosts.emplace_back(name);
    }
    return hosts;
}

}  // namespace tamrel::mailsvc
