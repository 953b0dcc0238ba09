#include "sites/site_conflicts.hpp"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/host/linux_user.hpp"
#include "core/nginx/vhost_log_dirs.hpp"
#include "runtimes/managed_customer.hpp"
#include "sites/apache_vhost.hpp"
#include "sites/provision_nginx_vhost.hpp"
#include "sites/stale_vhosts.hpp"

namespace tamrel::sites {

namespace {

constexpr std::string_view headerStart = "# Managed by tamrel Sitedesk — ";

// "… site <domain> of <user>; …" (nginx) or "… Apache backend of <domain> (<user>); …".
std::optional<std::string> headerCustomer(std::string_view text) {
    if (!text.starts_with(headerStart)) return std::nullopt;
    std::string_view line = text.substr(0, text.find('\n'));
    if (size_t open = line.find(" ("); line.find("Apache backend of ") != std::string_view::npos &&
                                       open != std::string_view::npos) {
        std::string_view rest = line.substr(open + 2);
        return std::string(rest.substr(0, rest.find(')')));
    }
    size_t of = line.rfind(" of ");
    if (of == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(of + 4);
    return std::string(rest.substr(0, rest.find_first_of("; ")));
}

std::optional<std::string> fileCustomer(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::nullopt;
    return vhostFileCustomer(*text);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The names of the local accounts whose home is their managed home.
std::vector<std::string> managedCustomers(std::string_view webRoot) {
    std::vector<std::string> names;
    FILE* file = std::fopen("/etc/passwd", "re");
    if (file == nullptr) return names;
    passwd entry{};
    passwd* result = nullptr;
    std::vector<char> buf(4096);
    while (::fgetpwent_r(file, &entry, buf.data(), buf.size(), &result) == 0) {
        if (runtimes::managedCustomerHome(webRoot, entry.pw_name) == entry.pw_dir) {
            names.emplace_back(entry.pw_name);
        }
    }
    std::fclose(file);
    return names;
}

std::optional<std::string> vhostFileConflict(const Config& cfg, const CreateSiteRequest& r) {
    const std::string path = siteVhostPath(cfg, r.Username, r.Domain);
    if (!exists(path)) return std::nullopt;
    auto owner = fileCustomer(path);
    if (!owner) {
        return fmt::format("vhost file {} was not written by the agent for customer {}", path,
                           r.Username);
    }
    if (*owner != r.Username)
        return fmt::format("vhost file {} belongs to customer {}", path, *owner);
    return std::nullopt;
}

std::optional<std::string> domainConflict(const Config& cfg, const CreateSiteRequest& r) {
    for (const std::string& path : vhostFilesNamedFor(cfg.nginxConfigDir, r.Domain)) {
        auto text = fs::readFile(path);
        if (!text || !vhostServesHost(*text, r.Domain)) continue;
        auto owner = vhostFileCustomer(*text);
        // A vhost of a customer that is gone is stale: the creation moves it aside.
        if (owner && *owner != r.Username && host::linuxUserExists(*owner)) {
            return fmt::format("domain {} is already served by the site of customer {} ({})",
                               r.Domain, *owner, path);
        }
    }
    return std::nullopt;
}

std::optional<std::string> apacheFileConflict(const CreateSiteRequest& r) {
    if (r.PHPHandler != "apache") return std::nullopt;
    const std::string path = apacheVhostPath(r.Domain);
    if (!exists(path) || fileCustomer(path) == r.Username) return std::nullopt;
    return fmt::format("apache vhost file {} was not written by the agent for customer {}", path,
                       r.Username);
}

std::optional<std::string> customerNameConflict(const Config& cfg, const std::string& user) {
    if (host::linuxUserExists(user)) return std::nullopt;
    for (const std::string& other : managedCustomers(cfg.webRoot)) {
        if (other.starts_with(user + "_") || user.starts_with(other + "_")) {
            return fmt::format("customer name {} collides with customer {}", user, other);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> vhostFileCustomer(std::string_view text) {
    if (auto user = headerCustomer(text)) return user;
    std::vector<std::string> dirs = vhostLogDirs(text);
    if (dirs.empty()) return std::nullopt;
    return customerOfLogDir(dirs.front());
}

std::optional<std::string> siteCreationConflict(const Config& cfg, const CreateSiteRequest& r) {
    if (auto conflict = customerNameConflict(cfg, r.Username)) return conflict;
    if (auto conflict = vhostFileConflict(cfg, r)) return conflict;
    if (auto conflict = domainConflict(cfg, r)) return conflict;
    return apacheFileConflict(r);
}

std::vector<std::string> creationCustomerKeys(const std::string& user) {
    return {user, user.substr(0, user.find('_'))};
}

}  // namespace tamrel::sites
