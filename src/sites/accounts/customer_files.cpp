/*
 * Finds the nginx files of one customer. Vhost files of different customers share a directory, so
 * a glob on the name prefix gathers candidates and belongsTo drops those of other customers.
 * Include files skip that check, since the customer's own folder or an exact file name already
 * settles whose they are.
 */
#include "sites/accounts/customer_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/customer/dropin_dirs.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/linux_user.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/lifecycle/site_conflicts.hpp"

namespace tamrel::sites {

namespace {

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

bool belongsTo(const std::string& path, const std::string& user, char separator) {
    // The text decides before the name: alice-shop-x.conf whose text names alice is hers even when
    // an account alice-shop exists. Only a file that cannot be read or names nobody is judged by
    // its name.
    if (auto text = fs::readFile(path)) {
        if (auto owner = vhostFileCustomer(*text)) return *owner == user;
    }
    return !namedForLongerCustomer(baseName(path), user, separator);
}

void appendOwned(std::vector<std::string>& out, const std::string& pattern, const std::string& user,
                 char separator) {
    for (std::string& path : fs::globPaths(pattern)) {
        if (belongsTo(path, user, separator)) out.push_back(std::move(path));
    }
}

}  // namespace

bool namedForLongerCustomer(std::string_view fileName, const std::string& user, char separator) {
    // The search starts behind the user's own separator, so `fileName` must begin with user and
    // separator. For alice and alice-shop-x.conf it starts at 6, finds the dash at 10 and tests
    // alice-shop; each further dash gives a longer candidate.
    for (size_t at = fileName.find(separator, user.size() + 1); at != std::string_view::npos;
         at = fileName.find(separator, at + 1)) {
        std::string other(fileName.substr(0, at));
        if (patterns::matches(patterns::customerUsernamePattern(), other) &&
            host::linuxUserExists(other)) {
            return true;
        }
    }
    return false;
}

bool vhostFileBelongsTo(const std::string& path, const std::string& user) {
    return belongsTo(path, user, '-');
}

std::vector<std::string> customerVhostFiles(const Config& cfg, const std::string& user,
                                            bool withDisabled) {
    std::vector<std::string> files;
    const std::string stem = nginx::siteVhostDir(cfg) + "/" + user + "-*.conf";
    appendOwned(files, stem, user, '-');
    if (withDisabled) appendOwned(files, stem + ".disabled", user, '-');
    std::ranges::sort(files);
    return files;
}

std::vector<std::string> customerIncludeFiles(const std::string& user,
                                              const NginxIncludeDirs& dirs) {
    std::vector<std::string> files;
    for (const std::string* dir : {&dirs.htpasswd, &dirs.wordpress, &dirs.prestashop}) {
        for (std::string& path :
             fs::globPaths(customer::customerDropinDir(*dir, user) + "/*.conf")) {
            files.push_back(std::move(path));
        }
    }
    for (const std::string* dir : {&dirs.errorDocs, &dirs.customDirectives}) {
        std::string path = fmt::format("{}/{}.conf", *dir, user);
        struct stat st {};
        // lstat does not follow links, so a link whose target is gone is still listed.
        if (::lstat(path.c_str(), &st) == 0) files.push_back(std::move(path));
    }
    return files;
}

}  // namespace tamrel::sites
