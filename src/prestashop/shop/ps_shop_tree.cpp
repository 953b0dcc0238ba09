/*
 * Reads, tests and lists a shop's files by paths relative to its directory, and extracts values
 * from text by regular expression. File access first goes through beneathHome and is then opened
 * under home, so home is the boundary and not the shop directory. Failures come back as empty or
 * false, without a reason.
 */
#include "prestashop/shop/ps_shop_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <re2/re2.h>

#include "core/fs/confined_open.hpp"
#include "core/fs/read_file.hpp"

namespace tamrel::prestashop {

std::string ShopTree::beneathHome(std::string_view relative) const {
    // Expects dir to begin with home: /h/max and /h/max/web give "web", cut at 6 + 1. When both
    // are equal the result is empty.
    std::string path = dir.size() > home.size() ? dir.substr(home.size() + 1) : std::string();
    if (!relative.empty()) {
        if (!path.empty()) path += '/';
        path += relative;
    }
    return path;
}

std::optional<std::string> ShopTree::readText(std::string_view relative) const {
    auto content = fs::readCustomerFile(home, home + "/" + beneathHome(relative));
    if (!content) return std::nullopt;
    return std::move(*content);
}

bool ShopTree::hasFile(std::string_view relative) const {
    // With these flags a link at the end of the path is opened as itself, so the S_ISREG test
    // rejects it.
    auto fd = fs::openBeneath(home, beneathHome(relative), O_PATH | O_NOFOLLOW);
    if (!fd) return false;
    struct stat st {};
    return ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ShopTree::directories(std::string_view relative) const {
    std::string path = beneathHome(relative);
    auto fd = fs::openBeneath(home, path.empty() ? "." : path, O_RDONLY | O_DIRECTORY);
    if (!fd) return {};
    DIR* listing = ::fdopendir(fd->get());
    if (listing == nullptr) return {};
    // The stream owns the descriptor once fdopendir succeeds, so it is released here to avoid a
    // second close. dirFd stays valid until closedir.
    int dirFd = fd->release();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            names.emplace_back(name);
    }
    ::closedir(listing);
    // readdir gives no fixed order, and callers take the first fitting name.
    std::ranges::sort(names);
    return names;
}

std::string firstMatch(std::string_view content, std::string_view pattern) {
    RE2 re(pattern);
    std::string value;
    // The pattern needs a capturing group. An empty result can mean a bad pattern, no match or an
    // empty value.
    if (!re.ok() || !RE2::PartialMatch(content, re, &value)) return {};
    return value;
}

}  // namespace tamrel::prestashop
