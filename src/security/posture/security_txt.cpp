#include "security/posture/security_txt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "sitetools/files/confined_entry.hpp"

namespace tamrel::security {

namespace {

constexpr int dirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::unexpected<SecurityTxtFailure> stopAt(SecurityTxtStep step, Error error) {
    return std::unexpected(SecurityTxtFailure{step, std::move(error)});
}

// The directory `path` inside `webRoot`, reached one element at a time without following a link;
// missing elements are made (0755) when `create`, else the walk ends with ErrorCode::notFound.
Result<fs::UniqueFd> openDirBeneath(const std::string& webRoot, const std::string& path,
                                    bool create) {
    fs::UniqueFd dir(::open(webRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(fs::sysError("open", webRoot, errno));
    std::string current = webRoot;
    std::string_view rest = std::string_view(path).substr(webRoot.size());
    while (!rest.empty()) {
        while (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) break;
        std::string name(rest.substr(0, rest.find('/')));
        rest.remove_prefix(name.size());
        current += "/" + name;
        if (create && ::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", current, errno));
        }
        fs::UniqueFd next(::openat(dir.get(), name.c_str(), dirFlags));
        if (!next) {
            int err = errno;
            Error e = fs::sysError("open", current, err);
            if (err == ENOENT) return fail(e.text(), ErrorCode::notFound);
            return std::unexpected(e);
        }
        dir = std::move(next);
    }
    return dir;
}

// ".well-known" in the document root: made (0755) when missing, never a link.
Result<fs::UniqueFd> openWellKnown(int docRoot, const std::string& path) {
    if (::mkdirat(docRoot, ".well-known", 0755) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", path, errno));
    }
    fs::UniqueFd dir(::openat(docRoot, ".well-known", dirFlags));
    if (!dir) return std::unexpected(fs::sysError("open", path, errno));
    return dir;
}

// Opens "security.txt" for writing without following a link or blocking on a FIFO, and refuses
// what root must not write for a customer: anything but a regular file, or a hard link to a file
// that is not the customer's (it may be a file of the system).
Result<fs::UniqueFd> openSecurityTxt(int wellKnown, const std::string& path,
                                     const std::optional<host::UserAccount>& owner) {
    fs::UniqueFd file(::openat(wellKnown, "security.txt",
                               O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!file) return std::unexpected(fs::sysError("open", path, errno));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(fs::sysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail("open " + path + ": not a regular file");
    bool foreign = owner ? sitetools::foreignHardLink(st, owner->uid) : st.st_nlink > 1;
    if (foreign) return fail("open " + path + ": a hard link to a file of another owner");
    if (::ftruncate(file.get(), 0) != 0) {
        return std::unexpected(fs::sysError("truncate", path, errno));
    }
    return file;
}

}  // namespace

std::expected<void, SecurityTxtFailure> publishSecurityTxt(
    const std::string& webRoot, const std::string& docRoot, const std::string& content,
    const std::optional<host::UserAccount>& owner) {
    auto root = openDirBeneath(webRoot, docRoot, true);
    if (!root) return stopAt(SecurityTxtStep::docRoot, root.error());
    std::string wellKnownPath = docRoot + "/.well-known";
    auto wellKnown = openWellKnown(root->get(), wellKnownPath);
    if (!wellKnown) return stopAt(SecurityTxtStep::directory, wellKnown.error());
    std::string filePath = wellKnownPath + "/security.txt";
    auto file = openSecurityTxt(wellKnown->get(), filePath, owner);
    if (!file) return stopAt(SecurityTxtStep::write, file.error());
    if (auto written = fs::writeAll(file->get(), content, filePath); !written) {
        return stopAt(SecurityTxtStep::write, written.error());
    }
    if (owner) {
        // Through the handles: the directory and the file themselves, never a link's target.
        (void)::fchown(wellKnown->get(), owner->uid, owner->gid);
        (void)::fchown(file->get(), owner->uid, owner->gid);
    }
    return {};
}

std::expected<void, SecurityTxtFailure> removeSecurityTxt(const std::string& webRoot,
                                                          const std::string& docRoot) {
    auto root = openDirBeneath(webRoot, docRoot, false);
    if (!root) {
        if (errorIs(root.error(), ErrorCode::notFound)) return {};
        return stopAt(SecurityTxtStep::docRoot, root.error());
    }
    std::string wellKnownPath = docRoot + "/.well-known";
    fs::UniqueFd wellKnown(::openat(root->get(), ".well-known", dirFlags));
    if (!wellKnown) {
        if (errno == ENOENT) return {};
        return stopAt(SecurityTxtStep::remove, fs::sysError("open", wellKnownPath, errno));
    }
    if (::unlinkat(wellKnown.get(), "security.txt", 0) != 0 && errno != ENOENT) {
        return stopAt(SecurityTxtStep::remove,
                      fs::sysError("remove", wellKnownPath + "/security.txt", errno));
    }
    return {};
}

}  // namespace tamrel::security
