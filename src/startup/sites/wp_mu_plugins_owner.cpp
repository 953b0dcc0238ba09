#include "startup/sites/wp_mu_plugins_owner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/customer/managed_customer.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"

namespace tamrel::startup {

namespace {

// How deep below a home an installation may lie: public_html, subdomains/<name>/public_html and
// one sub-path folder below either.
constexpr int installationDepth = 4;

fs::UniqueFd openDirNoFollow(int parentFd, const char* name) {
    return fs::UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names of the subdirectories of `fd` (links and other entries left out).
std::vector<std::string> subdirectories(int fd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

class MuPluginsHandOver {
  public:
    explicit MuPluginsHandOver(const host::UserAccount& account) : account_(account) {}

    // Looks for wp-content/mu-plugins in `fd` (at `path`) and below it.
    void walk(int fd, const std::string& path, int depth) {
        if (auto content = openDirNoFollow(fd, "wp-content")) {
            if (auto plugins = openDirNoFollow(content.get(), "mu-plugins")) {
                handOver(plugins.get(), path + "/wp-content/mu-plugins");
            }
        }
        if (depth == installationDepth) return;
        for (const std::string& name : subdirectories(fd)) {
            // The WordPress tree itself and hidden folders (snapshots, caches) hold no
            // installation.
            if (name.starts_with('.') || name == "wp-content" || name == "wp-admin" ||
                name == "wp-includes") {
                continue;
            }
            if (auto sub = openDirNoFollow(fd, name.c_str())) {
                walk(sub.get(), path + "/" + name, depth + 1);
            }
        }
    }

  private:
    void handOver(int pluginsFd, const std::string& path) {
        struct stat st {};
        if (::fstat(pluginsFd, &st) != 0 || st.st_uid != 0) return;
        DIR* dir = ::fdopendir(::dup(pluginsFd));
        if (dir != nullptr) {
            while (dirent* entry = ::readdir(dir)) handOverFile(pluginsFd, entry->d_name);
            ::closedir(dir);
        }
        if (::fchown(pluginsFd, account_.uid, account_.gid) != 0) {
            logWarn("wordpress: cannot give mu-plugins to the customer",
                    {{"path", path}, {"error", std::string(std::strerror(errno))}});
            return;
        }
        logInfo("wordpress: mu-plugins given to the customer",
                {{"path", path}, {"user", account_.name}});
    }

    // A root-owned regular file with no other name; anything else stays as it is.
    void handOverFile(int pluginsFd, const char* name) {
        fs::UniqueFd fd(::openat(pluginsFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) return;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
            st.st_nlink != 1) {
            return;
        }
        (void)::fchown(fd.get(), account_.uid, account_.gid);
    }

    const host::UserAccount& account_;
};

}  // namespace

void repairWPMuPluginsOwnership(const std::string& webRoot) {
    if (fs::fileExists(muPluginsOwnerRepairedMarker)) return;
    fs::UniqueFd root = openDirNoFollow(AT_FDCWD, webRoot.c_str());
    // A host without WEB_ROOT has no installation of an earlier version: what this version
    // creates is the customer's already. Any other failure is looked at again at a later start.
    if (!root && errno != ENOENT) return;
    const std::vector<std::string> users =
        root ? subdirectories(root.get()) : std::vector<std::string>{};
    for (const std::string& user : users) {
        auto account = customer::requireManagedCustomer(user, webRoot);
        if (!account || !*account) continue;
        fs::UniqueFd home = openDirNoFollow(root.get(), user.c_str());
        if (!home) continue;
        MuPluginsHandOver(**account).walk(home.get(), customer::managedCustomerHome(webRoot, user),
                                          0);
    }
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(muPluginsOwnerRepairedMarker).parent_path(), ec);
    if (auto marked = fs::writeFile(muPluginsOwnerRepairedMarker, "", {.mode = 0644}); !marked) {
        logWarn("wordpress: cannot record the mu-plugins hand-over", {{"error", marked.error()}});
    }
}

}  // namespace tamrel::startup
