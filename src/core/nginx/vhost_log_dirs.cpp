/*
 * Finds the directories that enabled vhosts log to and makes the missing ones before nginx is
 * tested. Each vhost file is read as text, its log paths are cut to cleaned directories, and each
 * directory is handled once per call. The cleaned form matters: the checks for a customer's tree
 * and for a site's log directory compare plain text, so a ".." left in a path would mislead them.
 */
#include "core/nginx/vhost_log_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include <re2/re2.h>

#include "core/customer/customer_paths.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/patterns/patterns.hpp"
#include "core/sitelogs/site_log_dir.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::nginx {

namespace {

constexpr std::string_view customersRoot = customer::fixedCustomersRoot;

// `path` (absolute) with empty and "." pieces dropped and ".." applied, never above "/".
std::string cleanAbsolute(std::string_view path) {
    // Works on the text alone and resolves no links. "/var/log/../www//x/" leaves the pieces var,
    // www, x and gives "/var/www/x".
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return "/";
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out += part;
    }
    return out;
}

// The "*.conf" files of `vhostDir`, sorted.
std::vector<std::string> enabledVhostFiles(const std::string& vhostDir) {
    std::vector<std::string> files;
    DIR* dir = ::opendir(vhostDir.c_str());
    // A directory that can't be opened counts as one without vhosts.
    if (dir == nullptr) return files;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.ends_with(".conf")) files.push_back(fmt::format("{}/{}", vhostDir, name));
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the order of work repeatable.
    std::ranges::sort(files);
    return files;
}

// The account of `name` (reentrant lookup, growing the buffer while it is too small).
std::optional<sitelogs::LogOwner> logOwnerOf(const std::string& name) {
    std::vector<char> buf(4096);
    for (;;) {
        passwd entry{};
        passwd* result = nullptr;
        int rc = ::getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &result);
        if (rc == 0 && result != nullptr) {
            return sitelogs::LogOwner{.user = name, .uid = entry.pw_uid, .gid = entry.pw_gid};
        }
        // Only ERANGE is worth another try. An unknown account comes back as 0 with a null result
        // and ends here too. The buffer doubles from 4 KiB to at most 1 MiB.
        if (rc != ERANGE || buf.size() >= (size_t{1} << 20)) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// Whether `dir` lies in a customer's tree, where the customer could swap any directory on the
// way for a link: the agent never makes a directory there as root.
bool insideCustomerTree(std::string_view dir) {
    // The character after the root must be a slash or the end, so "/var/www/customers2" is not
    // taken for part of the tree.
    return dir.starts_with(customersRoot) &&
           (dir.size() == customersRoot.size() || dir[customersRoot.size()] == '/');
}

}  // namespace

std::vector<std::string> vhostLogDirs(std::string_view vhostText) {
    const RE2& pattern = patterns::vhostLogPathPattern();
    re2::StringPiece text(vhostText.data(), vhostText.size());
    re2::StringPiece match[2];
    std::vector<std::string> dirs;
    size_t pos = 0;
    // Passing a position instead of a shortened text lets "^" still see the character before it,
    // so the middle of a line is not taken for its start.
    while (pos <= text.size() && pattern.Match(text, pos, text.size(), RE2::UNANCHORED, match, 2)) {
        size_t end = static_cast<size_t>(match[0].data() - text.data()) + match[0].size();
        pos = std::max(end, pos + 1);
        std::string_view file = text::trimSpace(std::string_view(match[1].data(), match[1].size()));
        // The pattern captures up to the next blank, so "access_log /a/x.log;" brings its
        // semicolon along, while "access_log /a/x.log main;" does not.
        if (file.ends_with(';')) file.remove_suffix(1);
        if (file.empty() || file == "off" || file == "/dev/null" || !file.starts_with('/')) {
            continue;
        }
        // "/a/b/x.log" gives "/a/b"; for "/x.log" the cut is empty and cleanAbsolute turns it into
        // "/".
        std::string dir = cleanAbsolute(file.substr(0, file.rfind('/')));
        if (std::ranges::find(dirs, dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
    return dirs;
}

std::optional<std::string> customerOfLogDir(std::string_view dir) {
    for (std::string_view root : {sitelogs::siteLogsRoot, customersRoot}) {
        // The root itself, with or without a final slash, names no customer.
        // "/var/www/customers/web1/logs" leaves "web1/logs", hence "web1".
        if (!dir.starts_with(root) || dir.size() <= root.size() + 1 || dir[root.size()] != '/') {
            continue;
        }
        std::string_view rest = dir.substr(root.size() + 1);
        std::string_view user = rest.substr(0, rest.find('/'));
        if (!patterns::matches(patterns::customerUsernamePattern(), user)) return std::nullopt;
        return std::string(user);
    }
    return std::nullopt;
}

void ensureVhostLogDirs(std::span<const std::string> vhostDirs) {
    std::unordered_set<std::string> handled;
    std::vector<std::string> files;
    for (const std::string& dir : vhostDirs)
        std::ranges::move(enabledVhostFiles(dir), std::back_inserter(files));
    for (const std::string& file : files) {
        auto text = fs::readFile(file);
        if (!text) continue;
        for (std::string& dir : vhostLogDirs(*text)) {
            struct stat st {};
            // The insert comes first, so a directory named by several vhosts is examined once.
            // lstat does not follow links, so a dangling link counts as present and nothing is
            // made in its place.
            if (!handled.insert(dir).second || ::lstat(dir.c_str(), &st) == 0) continue;
            auto user = customerOfLogDir(dir);
            // An owner is looked up only for exactly the customer's site log directory. A deeper
            // directory, or a customer without an account, goes to the plain branch below.
            auto owner =
                user && dir == sitelogs::siteLogDir(*user) ? logOwnerOf(*user) : std::nullopt;
            if (owner) {
                (void)sitelogs::ensureSiteLogDir(*owner);
            } else if (!insideCustomerTree(dir)) {
                // Below the log tree, the tree's root comes with its own mode first.
                if (user) (void)sitelogs::openSiteLogsRoot();
                (void)fs::makeDirs(dir, 0750);
            }
        }
    }
}

}  // namespace tamrel::nginx
