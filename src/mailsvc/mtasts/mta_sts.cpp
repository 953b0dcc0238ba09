/*
 * Builds, installs and removes what a domain needs to publish its MTA-STS policy: the policy text,
 * and an nginx vhost for the policy host that points at the policy file. Every name and path is
 * derived from the domain, so writing and removal find the same files without stored state. The
 * vhost has two stages: one without HTTPS, which can be in place before a certificate exists, and
 * one with HTTPS, which requires the certificate chain. Vhost changes run through
 * nginx::applyWebserverChange; the policy file is only deleted here, not written.
 */
#include "mailsvc/mtasts/mta_sts.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "certdns/certs/acme_webroot.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/text/config_value.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/config_transaction.hpp"
#include "mailsvc/webmail/mail_templates.hpp"
#include "mailsvc/webmail/mail_vhost_record.hpp"

namespace tamrel::mailsvc::mtasts {

namespace {

// In seconds, one week; used when the given max_age is below 1.
constexpr std::int64_t mtaStsDefaultMaxAge = 604800;

// symlink_status does not follow links, so a dangling link still counts as present and gets
// removed.
bool mtaStsPathPresent(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::string policyHost(std::string_view domain) {
    return fmt::format("mta-sts.{}", domain);
}

// Names the certbot lineage; for example.com it is "tamrel-mta-sts-example.com". certDir builds on
// it, so a changed format would lose existing certificates.
std::string certName(std::string_view domain) {
    return fmt::format("tamrel-mta-sts-{}", domain);
}

std::string certDir(std::string_view domain) {
    return letsencrypt::lineageDir(certName(domain));
}

std::string policyPath(std::string_view domain, const MTASTSPaths& paths) {
    return fmt::format("{}/{}.txt", paths.policyDir, domain);
}

std::string vhostPath(std::string_view domain, const MTASTSPaths& paths) {
    return fmt::format("{}/{}{}.conf", paths.vhostDir, vhostPrefix, domain);
}

// Drops one trailing dot, so the absolute DNS form "mx.example.com." becomes "mx.example.com"; an
// entry of just "." becomes empty.
std::string policyMxHost(std::string_view entry) {
    std::string_view host = text::trimSpace(entry);
    if (host.ends_with('.')) host.remove_suffix(1);
    return std::string(host);
}

// Mode "foo", the entries "mx.example.com." and " ", and max age 0 give the lines "version:
// STSv1", "mode: testing", "mx: mx.example.com" and "max_age: 604800", each ended by CRLF. An
// unknown mode falls back to "testing", which does not ask senders to refuse delivery.
std::string buildMTASTSPolicy(std::string_view mode, const std::vector<std::string>& mx,
                              std::int64_t maxAge) {
    const std::string_view policyMode = mode == "enforce" || mode == "none" ? mode : "testing";
    std::string text = fmt::format("version: STSv1\r\nmode: {}\r\n", policyMode);
    for (const std::string& entry : mx) {
        const std::string host = policyMxHost(entry);
        if (!host.empty()) text += fmt::format("mx: {}\r\n", host);
    }
    text += fmt::format("max_age: {}\r\n", maxAge < 1 ? mtaStsDefaultMaxAge : maxAge);
    return text;
}

Result<std::string> mtaStsVhostText(std::string_view domain, VhostStage stage,
                                    const MTASTSPaths& paths) {
    // The certificate paths follow from the domain alone and are filled in for both stages;
    // hasCert tells the template which stage it renders.
    const std::string cert = certDir(domain);
    Json data = mailTemplateData({.host = policyHost(domain),
                                  .base = std::string(domain),
                                  .certPath = cert + "/fullchain.pem",
                                  .keyPath = cert + "/privkey.pem",
                                  .hasCert = stage == VhostStage::withHttps});
    data["AcmeRoot"] = paths.webroot;
    data["PolicyPath"] = policyPath(domain, paths);
    return renderMailTemplate("mail_mta_sts.tmpl", data);
}

Result<void> checkMTASTSClaim(const Config& cfg, std::string_view domain, bool names,
                              const MTASTSPaths& paths) {
    const customer::VhostClaim claim{
        .customer = "", .serverNames = {policyHost(domain)}, .files = {vhostPath(domain, paths)}};
    // With `names` false only the vhost file is checked, not whether the policy host name is
    // claimed elsewhere, and cfg goes unused.
    return names ? customer::checkVhostClaim(cfg, claim) : customer::checkVhostFiles(claim);
}

Result<void> writeMTASTSVhost(const Config& cfg, std::string_view domain, VhostStage stage,
                              const MTASTSPaths& paths) {
    if (stage == VhostStage::withHttps) {
        const std::string cert = certDir(domain);
        // nginx refuses a configuration whose certificate file is missing, so the HTTPS stage
        // stops here before anything is written.
        if (!fs::fileExists(cert + "/fullchain.pem")) return failf("cert not found at {}", cert);
    }
    // The policy host goes into the nginx configuration as text, so characters with a meaning
    // there must be refused before rendering.
    if (auto ok =
            text::checkConfigValue("policy host", policyHost(domain), text::ConfigSyntax::nginx);
        !ok) {
        return ok;
    }
    const std::string path = vhostPath(domain, paths);
    // Rendered before the webserver change begins, so a template error leaves the existing vhost
    // untouched.
    auto text = mtaStsVhostText(domain, stage, paths);
    if (!text) return std::unexpected(text.error());
    return nginx::applyWebserverChange(
        cfg, fmt::format("mta-sts vhost {}", domain), [&]() -> Result<void> {
            if (auto written = fs::writeFile(path, *text, {.mode = 0644}); !written) {
                return wrap("write vhost", written.error());
            }
            return {};
        });
}

Result<void> removeMTASTS(const Config& cfg, std::string_view domain, const MTASTSPaths& paths) {
    const std::string vhost = vhostPath(domain, paths);
    // Without a vhost no webserver change is started, and only the policy file is left to remove.
    if (mtaStsPathPresent(vhost)) {
        auto removed = nginx::applyWebserverChange(
            cfg, fmt::format("mta-sts vhost removal {}", domain), [&]() -> Result<void> {
                if (::unlink(vhost.c_str()) != 0) {
                    return std::unexpected(fs::sysError("remove", vhost, errno));
                }
                return {};
            });
        // Stops before the policy is deleted, so a vhost whose removal failed does not lose the
        // file it points at.
        if (!removed) return removed;
    }
    const std::string policy = policyPath(domain, paths);
    // A policy that is already gone counts as removed, so a removal that stopped halfway can be
    // repeated.
    if (::unlink(policy.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", policy, errno));
    }
    return {};
}

}  // namespace tamrel::mailsvc::mtasts
