#pragma once

// The files a test lays down, and what it reads back from the files an operation left: text,
// presence, mode, owner, whole trees.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "support/sha256_hex.hpp"

namespace tamrel::test {

// Writes `text` to `path` as a new file with exactly `mode`, making the directories above it
// that are missing; a write that fails fails the test.
inline void put(const std::string& path, std::string_view text, mode_t mode = 0644) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    ASSERT_TRUE(fs::writeFileAtomic(path, text, mode)) << path;
}

// Writes `text` to `path` as put does, then gives the file to `user` and that user's own group, as
// "chown user:" does; a user that is not there fails the test.
inline void putOwned(const std::string& path, std::string_view text, const std::string& user,
                     mode_t mode = 0644) {
    put(path, text, mode);
    const passwd* account = ::getpwnam(user.c_str());
    ASSERT_NE(account, nullptr) << "no user " << user;
    ASSERT_EQ(::lchown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
}

// True when something, a link included, stands at `path` (a link is not followed).
inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The file's bytes; empty when it cannot be read.
inline std::string fileText(const std::string& path) {
    return fs::readFile(path).value_or("");
}

// The permission bits of `path` itself (a link is not followed).
inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The inode number of the file at `path` (a link is followed); 0 when nothing is there.
inline ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The owner and the group of `path` itself (a link is not followed).
inline uid_t ownerOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_uid;
}
inline gid_t groupOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_gid;
}

// The owner and the group of `path` itself by name, "user:group" as a listing shows them; an id
// without a name stands as its number, and a path where nothing stands as "?".
inline std::string ownerAndGroup(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "?";
    const passwd* user = ::getpwuid(st.st_uid);
    const group* grp = ::getgrgid(st.st_gid);
    return (user ? std::string(user->pw_name) : std::to_string(st.st_uid)) + ":" +
           (grp ? std::string(grp->gr_name) : std::to_string(st.st_gid));
}

// The mount points of this process's mount namespace (/proc/self/mountinfo's fifth field, its
// octal escapes decoded).
inline std::set<std::string> mountPoints() {
    std::set<std::string> points;
    std::istringstream lines(fs::readFile("/proc/self/mountinfo").value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string field, point;
        for (int i = 0; i < 5 && fields >> field; ++i) point = field;
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        points.insert(decoded);
    }
    return points;
}

// Every path below the roots (the roots included) as "type and permission bits, then the bytes
// or the link's target", to compare a tree before and after an operation; owners are compared
// apart. A file over 64 KiB stands as its size and SHA-256 digest instead of its bytes: roots such
// as /usr/local/bin hold programs of a hundred megabytes, whose copies in every state taken cost
// seconds of CPU and whose bytes no failure message should print. A walk does not enter what is
// mounted below a root (the checkout the sandbox binds into its /tmp): that is not the test's to
// compare.
inline std::map<std::string, std::string> hostState(const std::vector<std::string>& roots) {
    namespace stdfs = std::filesystem;
    const std::set<std::string> mounts = mountPoints();
    std::map<std::string, std::string> state;
    auto add = [&](const stdfs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        std::string what = fmt::format("{:o} ", st.st_mode);
        if (S_ISREG(st.st_mode)) {
            std::string bytes = fs::readFile(path).value_or("?");
            what += bytes.size() <= 64 * 1024
                        ? bytes
                        : fmt::format("{} bytes, SHA-256 {}", bytes.size(), sha256Hex(bytes));
        }
        if (S_ISLNK(st.st_mode)) what += stdfs::read_symlink(path).string();
        state[path.string()] = what;
    };
    for (const std::string& root : roots) {
        add(root);
        std::error_code ec;
        if (!stdfs::is_directory(stdfs::symlink_status(root, ec))) continue;
        for (stdfs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
            if (mounts.contains(it->path().string())) {
                it.disable_recursion_pending();
                continue;
            }
            add(it->path());
        }
        if (ec) state[root + " (walk)"] = ec.message();
    }
    return state;
}

}  // namespace tamrel::test
