#include "sitetools/files/upload_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/customer_fs_rights.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/log/log.hpp"
#include "sitetools/files/filemanager_answer.hpp"

namespace tamrel::sitetools {

namespace {

// The last element of the name the client sent ("a/b/" gives "b"); "" for a name without one.
std::string_view lastElement(std::string_view name) {
    while (name.ends_with('/')) name.remove_suffix(1);
    std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The upload directory gets 0750, but keeps the read and pass bits it gave everyone: a directory
// the web server reaches that way (a document root of the customer's own group) must stay
// servable after an upload.
void narrowUploadDir(int dirFd, const struct stat& st, const std::string& path) {
    mode_t mode = 0750 | (st.st_mode & 0005);
    if (auto ok = fs::setModeOfHandle(dirFd, path, mode); !ok) {
        logWarn("failed to set upload directory mode", {{"path", path}, {"error", ok.error()}});
    }
}

Result<void> copyContent(int from, int to, const std::string& path) {
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(fs::sysError("read upload of", path, errno));
        if (n == 0) return {};
        auto ok = fs::writeAll(to, std::string_view(buffer, static_cast<std::size_t>(n)), path);
        if (!ok) return ok;
    }
}

// Stores one file as `name` in the directory open at `dirFd`; the name itself is never followed.
// It is written with the customer's rights, so it counts against the customer's disk quota.
Result<void> storeFile(int dirFd, const std::string& name, http::FormFile& file,
                       const CustomerPath& dest) {
    auto rights = fs::CustomerFsRights::take(dest.account.uid, dest.account.gid);
    if (!rights) return std::unexpected(rights.error());
    fs::UniqueFd fd(::openat(dirFd, name.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0666));
    if (!fd) {
        if (errno == ELOOP) {
            return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
        }
        return std::unexpected(fs::sysError("open", dest.absolute, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(fs::sysError("stat", dest.absolute, errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(fmt::format("write {}: not a regular file", dest.absolute));
    }
    if (foreignHardLink(st, dest.account.uid)) {
        return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        return std::unexpected(fs::sysError("truncate", dest.absolute, errno));
    }
    if (auto ok = copyContent(file.content.get(), fd.get(), dest.absolute); !ok) return ok;
    (void)::fchownat(fd.get(), "", dest.account.uid, dest.account.gid, AT_EMPTY_PATH);
    return {};
}

}  // namespace

Outcome<> storeUploadedFiles(const CustomerPath& dir, const HeldEntry& held,
                             const std::vector<http::FormFile*>& files) {
    for (http::FormFile* file : files) {
        std::string name(lastElement(file->fileName));
        if (name.empty() || name == "." || name == "..") continue;
        std::string below = dir.relative.empty() ? name : dir.relative + "/" + name;
        auto confined = confineBelowHome(below);
        if (!confined || *confined != below) {
            logWarn("skipping upload with invalid destination",
                    {{"dest", dir.absolute + "/" + name}});
            continue;
        }
        CustomerPath dest{.account = dir.account,
                          .home = dir.home,
                          .absolute = dir.home + "/" + below,
                          .relative = below};
        // The home keeps the owner and mode the site was made with.
        if (!dir.relative.empty()) narrowUploadDir(held.fd.get(), held.st, dir.absolute);
        if (auto ok = storeFile(held.fd.get(), name, *file, dest); !ok) {
            logError("failed to save uploaded file",
                     {{"path", dest.absolute}, {"error", ok.error()}});
            return refusePath(ok.error());
        }
    }
    return {};
}

}  // namespace tamrel::sitetools
