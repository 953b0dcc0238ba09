/*
 * Builds the lists of files and directories that the mail, certificate and configuration scopes
 * save. Fixed locations go through addIfExists, so a missing one is left out without an error;
 * variable file names come from glob patterns. Each function starts a list of its own and appends
 * in a set order, and the list is empty when nothing is found.
 */
#include "backup/run/scope_paths.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/dropin_dirs.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/php/php_paths.hpp"
#include "sites/accounts/customer_files.hpp"

namespace tamrel::backup {

namespace {

bool scopePathExists(const std::string& path) {
    // stat follows links, so a link whose target is gone counts as missing, as does a path that
    // cannot be examined for another reason.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void addIfExists(std::vector<std::string>& paths, const std::string& path) {
    if (scopePathExists(path)) paths.push_back(path);
}

// The drop-ins in the customer's folder of `dir`.
void addCustomerIncludes(std::vector<std::string>& paths, const char* dir,
                         const std::string& user) {
    for (std::string& file : fs::globPaths(customer::customerDropinDir(dir, user) + "/*.conf")) {
        paths.push_back(std::move(file));
    }
}

}  // namespace

std::vector<std::string> mailBackupPaths(const std::vector<std::string>& domains, bool serverWide) {
    std::vector<std::string> paths;
    for (const std::string& domain : domains) {
        // The two mail locations are tested independently, so one domain can add both, one or
        // neither.
        addIfExists(paths, "/var/mail/vhosts/" + domain);
        addIfExists(paths, "/var/vmail/" + domain);
    }
    if (serverWide) addIfExists(paths, "/var/vmail/sieve");
    return paths;
}

std::vector<std::string> certificateBackupPaths(const std::vector<std::string>& domains) {
    std::vector<std::string> paths;
    for (const std::string& domain : domains) addIfExists(paths, letsencrypt::lineageDir(domain));
    // A second loop keeps the groups apart: for a and b the order is both live directories, then
    // both renewal files.
    for (const std::string& domain : domains) {
        addIfExists(paths, letsencrypt::renewalConf(domain));
    }
    return paths;
}

std::vector<std::string> configurationBackupPaths(const std::string& user) {
    std::vector<std::string> paths;
    for (const std::string& vhost :
         fs::globPaths(fmt::format("{}/{}-*.conf", nginx::sitesEnabledDir(), user))) {
        // The pattern for alice, "alice-*.conf", also matches "alice-x-site.conf", which may be a
        // file of the customer alice-x. The ownership test sorts such files out.
        if (sites::vhostFileBelongsTo(vhost, user)) paths.push_back(vhost);
    }
    addIfExists(paths, fmt::format("{}/{}.conf", nginx::customDirectivesDir(), user));
    addCustomerIncludes(paths, nginx::htpasswdDir(), user);
    addIfExists(paths, fmt::format("{}/{}.conf", nginx::errorDocsDir(), user));
    addCustomerIncludes(paths, nginx::wordpressDir(), user);
    // A pool of a version outside this list is not saved, so a newly supported version has to be
    // added here.
    for (const char* version : {"8.1", "8.2", "8.3", "8.4"}) {
        addIfExists(paths, fmt::format("{}/{}.conf", php::poolDir(version), user));
    }
    return paths;
}

}  // namespace tamrel::backup
