#pragma once

// What tests read back from the files an operation left: text, mode, owner, whole trees.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"

namespace tamrel::test {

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

inline uid_t ownerOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_uid;
}

// Every path below the roots (the roots included) as "type and permission bits, then the bytes
// or the link's target", to compare a tree before and after an operation; owners are compared
// apart.
inline std::map<std::string, std::string> hostState(const std::vector<std::string>& roots) {
    namespace stdfs = std::filesystem;
    std::map<std::string, std::string> state;
    auto add = [&](const stdfs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        std::string what = fmt::format("{:o} ", st.st_mode);
        if (S_ISREG(st.st_mode)) what += fs::readFile(path).value_or("?");
        if (S_ISLNK(st.st_mode)) what += stdfs::read_symlink(path).string();
        state[path.string()] = what;
    };
    for (const std::string& root : roots) {
        add(root);
        std::error_code ec;
        if (!stdfs::is_directory(stdfs::symlink_status(root, ec))) continue;
        for (const auto& item : stdfs::recursive_directory_iterator(root, ec)) add(item.path());
    }
    return state;
}

}  // namespace tamrel::test
