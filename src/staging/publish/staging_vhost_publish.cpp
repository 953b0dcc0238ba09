/*
 * Checks, names, writes and removes the nginx vhost files of staging copies. The two checks write
 * nothing and publishStagingVhost calls neither, so a caller runs them first. Publishing and
 * removing both go through nginx::applyWebserverChange, which receives the file operation as a
 * callback. The file name links both ends: a delete recognises a customer's vhost by the name
 * under which it was published.
 */
#include "staging/publish/staging_vhost_publish.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/customer/vhost_claim.hpp"
#include "core/fs/sys_error.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "core/text/last_line.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/vhosts/staging_vhost.hpp"

namespace tamrel::staging {

Result<void> checkStagingVhostValues(const std::string& stagingDomain,
                                     const std::string& stagingPath) {
    if (!patterns::matches(patterns::domainNamePattern(), stagingDomain)) {
        return fail("invalid staging_domain", ErrorCode::invalidInput);
    }
    return text::checkConfigValue("staging_path", stagingPath, text::ConfigSyntax::nginx);
}

Result<void> checkStagingVhostClaim(const Config& cfg, const std::string& user,
                                    const std::string& vhostPath,
                                    const std::string& stagingDomain) {
    return customer::checkVhostClaim(
        cfg, {.customer = user, .serverNames = {stagingDomain}, .files = {vhostPath}});
}

std::string stagingVhostIn(const std::string& vhostDir, const std::string& user,
                           const std::string& stagingDomain) {
    const std::string path = sites::stagingVhostPath(user, stagingDomain);
    // Keeps the last "/" and the name after it, so vhostDir is given without a trailing slash:
    // "/a/u1-staging-x.conf" with "/b" gives "/b/u1-staging-x.conf".
    return vhostDir + path.substr(path.rfind('/'));
}

std::optional<VhostFailure> publishStagingVhost(const Config& cfg, const std::string& vhostPath,
                                                const std::string& user,
                                                const std::string& phpBranch,
                                                const std::string& stagingPath,
                                                const std::string& stagingDomain,
                                                const NginxTransactionPaths& transaction) {
    // Set only inside the callback. It later tells a failed write from a refusal by nginx, since
    // both reach the caller as the same kind of error.
    std::optional<Error> writeError;
    auto applied = nginx::applyWebserverChange(
        cfg, "staging vhost",
        [&]() -> Result<void> {
            auto written =
                sites::renderStagingVhost(vhostPath, user, phpBranch, stagingPath, stagingDomain);
            if (!written) writeError = written.error();
            return written;
        },
        {}, transaction);
    if (applied) return std::nullopt;
    if (writeError) return VhostFailure{.written = false, .error = writeError->text()};
    return VhostFailure{.written = true, .error = text::lastLine(applied.error().text())};
}

bool ownStagingVhost(const std::string& user, const std::string& path,
                     const std::string& vhostDir) {
    // For user "u1" the name must begin with "u1-staging-". The search for "/" starts behind this
    // prefix, so the slashes of vhostDir do not count.
    const std::string prefix = vhostDir + "/" + user + "-staging-";
    if (!path.starts_with(prefix) || !path.ends_with(".conf") ||
        path.find('/', prefix.size()) != std::string::npos ||
        path.find("..") != std::string::npos) {
        return false;
    }
    // The name alone is not proof: "u1-staging-b-staging-c.conf" fits user "u1" as well as a user
    // "u1-staging-b". The file itself has to settle it.
    return customer::checkVhostFiles({.customer = user, .files = {path}}).has_value();
}

Result<void> removeStagingVhost(const Config& cfg, const std::string& vhostPath) {
    return nginx::applyWebserverChange(cfg, "remove staging vhost", [&]() -> Result<void> {
        // A file already gone counts as removed, so a repeated delete succeeds and still goes
        // through the webserver change.
        if (::unlink(vhostPath.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fs::sysError("remove", vhostPath, errno));
        }
        return {};
    });
}

}  // namespace tamrel::staging
