/*
 * Creates directories in places where other users can change entries meanwhile. Below a home it
 * goes down one level at a time through open directory handles; for the temporary directory it
 * creates first and then inspects what is there. Both accept a directory that already exists and
 * report what is new, and neither sets an owner.
 */
#include "sites/lifecycle/site_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::sites {

namespace {

// The message names the whole path asked for, while the cause names the level that failed.
std::unexpected<Error> createFailure(const std::string& path, Error cause) {
    return wrap("create directory " + path, std::move(cause));
}

}  // namespace

Result<std::string> makeDirsBeneath(const std::string& home, const std::string& path) {
    std::string created;
    struct stat st {};
    // lstat does not follow a link, so a home that is a link counts as present here and then fails
    // the O_NOFOLLOW open below.
    if (::lstat(home.c_str(), &st) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
        if (ec) return createFailure(path, Error(ec.message()));
        ::chmod(home.c_str(), 0750);
        created = home;
    }
    fs::UniqueFd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return createFailure(path, fs::sysError("open", home, errno));

    std::string current = home;
    // The path has to begin with the home. For home "/w/ann" and path "/w/ann/a/b" this leaves
    // "/a/b"; if "a" exists, only "b" is made and "/w/ann/a/b" is returned.
    std::string_view rest = std::string_view(path).substr(home.size());
    while (!rest.empty()) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::string name(rest.substr(0, rest.find('/')));
        rest.remove_prefix(name.size());
        current += "/" + name;
        if (::mkdirat(dir.get(), name.c_str(), 0750) == 0) {
            if (created.empty()) created = current;
        } else if (errno != EEXIST) {
            return createFailure(path, fs::sysError("mkdir", current, errno));
        }
        // EEXIST also covers a file or a link of that name; this open is what rejects both.
        fs::UniqueFd next(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return createFailure(path, fs::sysError("open", current, errno));
        dir = std::move(next);
    }
    return created;
}

Result<bool> makeCustomerTmpDir(const std::string& path, const std::string& user,
                                const AccountLookup& accounts) {
    bool created = ::mkdir(path.c_str(), 0750) == 0;
    if (!created && errno != EEXIST) {
        return createFailure(path, fs::sysError("mkdir", path, errno));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return createFailure(path, fs::sysError("stat", path, errno));
    }
    auto account = accounts.user(user);
    // Root is accepted for a directory not yet handed to the customer. When the account is not
    // found, only root's passes.
    bool ownerOk = st.st_uid == 0 || (account && st.st_uid == account->uid);
    if (!S_ISDIR(st.st_mode) || !ownerOk) {
        return createFailure(path, Error("it exists and is not a directory of root or of " + user));
    }
    return created;
}

}  // namespace tamrel::sites
