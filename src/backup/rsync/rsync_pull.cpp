#include "backup/rsync/rsync_pull.hpp"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"

namespace tamrel::backup {

namespace {

const RE2& rsyncFieldPattern() {
    static const RE2 pattern("^[a-zA-Z0-9_./@-]+$");
    return pattern;
}

const RE2& rsyncExcludePattern() {
    static const RE2 pattern("^[a-zA-Z0-9_./@*?-]+$");
    return pattern;
}

bool rsyncFieldOK(std::string_view value) {
    return RE2::FullMatch(value, rsyncFieldPattern()) && !value.starts_with('-');
}

// The trees a pull may mirror into (with --delete): the sites' and customers' trees, mail
// storage, local service data and backups. Never "/", a top-level directory itself, or a system
// directory such as /etc or /usr.
constexpr std::string_view pullRoots[] = {"/srv", "/var/www", "/var/vmail", "/home",
                                          "/var/backups"};

}  // namespace

std::optional<std::string> rsyncRequestError(const RsyncRequest& r) {
    if (!rsyncFieldOK(r.SourcePath)) return "invalid source_path";
    if (!rsyncFieldOK(r.DestPath) || r.DestPath.find("..") != std::string::npos ||
        !r.DestPath.starts_with('/')) {
        return "invalid dest_path";
    }
    if (!pullDestinationAllowed(r.DestPath)) return "invalid dest_path";
    if (r.SourcePath.find("..") != std::string::npos) return "invalid source_path";
    if (!rsyncFieldOK(r.SourceHost)) return "invalid source_host";
    if (!rsyncFieldOK(r.SourceUser)) return "invalid source_user";
    return std::nullopt;
}

bool pullDestinationAllowed(std::string_view destPath) {
    std::string path = fs::cleanPath(destPath);
    return std::ranges::any_of(pullRoots, [&](std::string_view root) {
        return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
    });
}

bool rsyncOwnerUsable(std::string_view owner) {
    return !owner.empty() && rsyncFieldOK(owner);
}

std::string rsyncSource(const RsyncRequest& r) {
    return fmt::format("{}@{}:{}{}", r.SourceUser, r.SourceHost, r.SourcePath,
                       r.SourcePath.ends_with('/') ? "" : "/");
}

std::string rsyncDest(std::string_view path) {
    return fmt::format("{}{}", path, path.ends_with('/') ? "" : "/");
}

int rsyncPort(std::int64_t port) {
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 22;
}

std::vector<std::string> rsyncExcludeArgs(const std::vector<std::string>& excludes) {
    std::vector<std::string> args;
    for (const std::string& entry : excludes) {
        if (RE2::FullMatch(entry, rsyncExcludePattern())) args.push_back("--exclude=" + entry);
    }
    return args;
}

std::string rsyncSSHCommand(std::string_view keyFile, int port, std::string_view knownHosts) {
    std::string key = keyFile.empty() ? "" : fmt::format("-i {} ", keyFile);
    return fmt::format("ssh {}-p {} -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile={}",
                       key, port, knownHosts);
}

std::vector<std::string> rsyncPullOptions(std::string_view owner) {
    // The receiving rsync leaves out every link that is absolute or climbs out of the copied
    // tree, whatever the remote sends: in a document root a link to a file of root's, made by
    // root, would pass nginx's owner check for links.
    std::vector<std::string> options{"-az", "--no-devices", "--no-specials", "--safe-links"};
    if (!owner.empty()) {
        options.push_back(fmt::format("--chown={0}:{0}", owner));
        options.push_back("--chmod=D755,F644");
    } else {
        // Root's: no owner, no set-id bit and no write right for others of the remote's choosing.
        options.insert(options.end(), {"--no-owner", "--no-group", "--chmod=ug-s,go-w"});
    }
    return options;
}

}  // namespace tamrel::backup
