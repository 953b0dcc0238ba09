/*
 * Finds what still names a domain's certbot lineage and prepares the site vhosts to do without it.
 * findLineageUsers reads the enabled vhosts, the nginx, Postfix and Dovecot configuration and the
 * certificate links, and sorts each hit into files that can be rewritten and places that block the
 * removal. It changes nothing on disk; writeRepointedVhosts later writes the texts prepared there,
 * so the search has to come first.
 */
#include "certdns/certs/lineage_users.hpp"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <iterator>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/certchain/ssl_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/text/replace_all.hpp"

namespace tamrel::certdns {

namespace {

namespace stdfs = std::filesystem;

// Vhost files of the agent's own services ("10-tamrel-autoconfig-…", "09-tamrel-mta-sts-…"),
// as opposed to customers' site vhosts.
const RE2& serviceVhostPattern() {
    static const patterns::FixedPattern pattern(R"(^[0-9]+-tamrel-)");
    return pattern;
}

// Gives the target as the link stores it, one step only. certbot's files under live are links
// themselves, so resolving fully would end in its archive directory and no longer match the
// lineage's prefix. A path that is no link gives "", which matches no lineage.
std::string linkTarget(const std::string& path) {
    std::error_code ec;
    if (!stdfs::is_symlink(path, ec)) return {};
    return stdfs::read_symlink(path, ec).string();
}

bool fileNames(const std::string& path, std::string_view needle) {
    auto text = fs::readFile(path);
    return text && text->find(needle) != std::string::npos;
}

// The file a vhost in sites-enabled is written through: itself, or the target of its link when
// that lies in sites-available; "" when it leads elsewhere.
std::string writablePath(const std::string& path) {
    std::error_code ec;
    if (!stdfs::is_symlink(path, ec)) return path;
    // canonical follows the whole chain of links and sets ec for a dangling one, which then counts
    // as not writable.
    stdfs::path target = stdfs::canonical(path, ec);
    if (ec || target.parent_path() != nginx::sitesAvailableDir()) return {};
    return target.string();
}

}  // namespace

LineageUsers findLineageUsers(const Config& cfg, std::string_view domain) {
    // The final slash keeps similar names apart: "a.de/" is not found in a path through
    // "a.de-0001/".
    const std::string lineage = letsencrypt::lineageDir(domain) + "/";
    const std::string cert = lineage + "fullchain.pem";
    const std::string key = lineage + "privkey.pem";
    LineageUsers users;

    const SSLPaths fallback = fallbackSSLPaths(domain);

    std::vector<std::string> vhosts;
    for (const std::string& dir : nginx::enabledVhostDirs(cfg)) {
        std::ranges::move(fs::globPaths(dir + "/*"), std::back_inserter(vhosts));
    }
    for (const std::string& path : vhosts) {
        auto text = fs::readFile(path);
        if (!text || text->find(lineage) == std::string::npos) continue;
        const std::string name = stdfs::path(path).filename().string();
        const std::string target = writablePath(path);
        if (RE2::PartialMatch(name, serviceVhostPattern()) || target.empty()) {
            users.others.push_back(path);
            continue;
        }
        std::string repointed = text::replaceAll(
            text::replaceAll(*text, cert, fallback.certificate), key, fallback.key);
        // A mention that survives both replacements, such as "chain.pem" in
        // ssl_trusted_certificate, would name a missing file once the lineage is gone, so the
        // whole vhost blocks the removal.
        if (repointed.find(lineage) != std::string::npos) {
            users.others.push_back(path);
            continue;
        }
        users.siteVhosts.push_back({target, std::move(repointed)});
    }

    // These files name the lineage in their text, so their contents are searched.
    for (const std::string& pattern : std::initializer_list<std::string>{
             std::string(nginx::confDir()) + "/*", postfix::mainCf(), postfix::masterCf(),
             postfix::sniMap(), std::string(dovecot::confDir()) + "/*", dovecot::mainConf()}) {
        for (const std::string& path : fs::globPaths(pattern)) {
            if (fileNames(path, lineage)) users.others.push_back(path);
        }
    }
    // Here the reference is the link itself, so its target is compared and the contents are not
    // read.
    for (const char* dir : {agentpaths::panelSSLDir(), postfix::sniDir(), dovecot::sniDir()}) {
        for (const std::string& path : fs::globPaths(std::string(dir) + "/*")) {
            if (linkTarget(path).starts_with(lineage)) users.others.push_back(path);
        }
    }
    return users;
}

Result<void> writeRepointedVhosts(const LineageUsers& users) {
    // Stops at the first failed write and leaves the files already written as they are; putting
    // them back is up to the surrounding nginx transaction.
    for (const auto& vhost : users.siteVhosts) {
        auto written =
            fs::writeFile(vhost.path, vhost.newText, {.mode = 0644, .keepExisting = true});
        if (!written) return std::unexpected(written.error());
    }
    return {};
}

}  // namespace tamrel::certdns
