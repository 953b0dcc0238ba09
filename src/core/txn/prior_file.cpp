/*
 * Captures what stands at a path before a change and puts it back afterwards, whether that was
 * nothing, a regular file or a symbolic link. The optional fields of the capture tell these cases
 * apart: a set link goes first, then set content, and neither means there was no file, so
 * restoring removes what the change created. The record functions carry a capture through JSON, so
 * that an undo step read from disk can be restored the same way. A new kind of state would have to
 * be added to capture, restore and record together.
 */
#include "core/txn/prior_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_file.hpp"

namespace tamrel {

namespace {

// A restored link is made under this name beside its place and renamed over it.
constexpr std::string_view linkAsideSuffix = ".tamrel-link";

// Drops the file type bits and keeps the permissions with setuid, setgid and sticky: st_mode
// 0100644 becomes 0644.
void takeAttributes(PriorFile& prior, const struct stat& st) {
    prior.mode = st.st_mode & 07777;
    prior.owner = st.st_uid;
    prior.group = st.st_gid;
}

// A link is kept as its target; the regular file it leads to, if any, with its content and the
// mode and owner of that file (a link's own mode reads 0777 and means nothing).
Result<PriorFile> captureLink(PriorFile prior) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(prior.path, ec);
    if (ec) return std::unexpected(fs::sysError("readlink", prior.path, ec.value()));
    prior.link = target.native();
    // The open follows the link. O_NONBLOCK keeps a link to a FIFO from blocking until a writer
    // comes, and O_NOCTTY keeps a terminal from becoming the controlling one.
    fs::UniqueFd fd(::open(prior.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // A dangling link, or one that goes round in a loop, is put back as it is.
        if (errno == ENOENT || errno == ELOOP) return prior;
        return std::unexpected(fs::sysError("open", prior.path, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(fs::sysError("stat", prior.path, errno));
    // A link to a directory or device is kept as a link alone, with its content unset.
    if (!S_ISREG(st.st_mode)) return prior;
    // The kernel names the file this descriptor has open, so `behind` and the content belong
    // together even when the link goes through further links or is changed meanwhile.
    auto behind = std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", fd.get()), ec);
    if (ec) return std::unexpected(fs::sysError("resolve", prior.path, ec.value()));
    auto content = fs::readAll(fd.get(), behind.native());
    if (!content) return std::unexpected(content.error());
    prior.behind = behind.native();
    prior.content = std::move(*content);
    takeAttributes(prior, st);
    return prior;
}

// False as well when the path is gone or is no longer a link, so the caller makes the link again
// in those cases.
bool linkReads(const std::string& path, const std::string& target) {
    std::error_code ec;
    auto current = std::filesystem::read_symlink(path, ec);
    return !ec && current.native() == target;
}

// Restores the file behind first and the link last; if the file cannot be written, the path is
// left as it stands.
Result<void> restoreLink(const PriorFile& prior) {
    if (prior.content && !prior.behind.empty()) {
        auto current = fs::readFile(prior.behind);
        // A file that still holds its old content is not rewritten; one that is missing or
        // unreadable is.
        if (!current || *current != *prior.content) {
            auto written =
                fs::writeFile(prior.behind, *prior.content,
                              {.mode = prior.mode, .owner = prior.owner, .group = prior.group});
            if (!written) return written;
        }
    }
    if (linkReads(prior.path, *prior.link)) return {};
    // symlink() fails on an existing name, so an aside link left by an interrupted restore has to
    // go first.
    const std::string aside = prior.path + std::string(linkAsideSuffix);
    ::unlink(aside.c_str());
    if (::symlink(prior.link->c_str(), aside.c_str()) != 0) {
        return std::unexpected(fs::sysError("symlink", aside, errno));
    }
    // rename() replaces a file or link at the path in one step, so the path is never missing in
    // between.
    if (::rename(aside.c_str(), prior.path.c_str()) != 0) {
        // Kept because the unlink below may overwrite errno.
        const int err = errno;
        ::unlink(aside.c_str());
        return std::unexpected(fs::sysError("rename", aside, err));
    }
    return {};
}

}  // namespace

Result<PriorFile> capturePriorFile(const std::string& path) {
    PriorFile prior{.path = path};
    struct stat st {};
    // lstat sees the link itself; stat would follow it and report a dangling link as no file.
    if (::lstat(path.c_str(), &st) != 0) {
        // The capture goes back without content, which restorePriorFile takes as "remove the
        // file".
        if (errno == ENOENT) return prior;
        return std::unexpected(fs::sysError("stat", path, errno));
    }
    if (S_ISLNK(st.st_mode)) return captureLink(std::move(prior));
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    prior.content = std::move(*text);
    takeAttributes(prior, st);
    return prior;
}

Result<PriorFile> capturePriorFileAt(int fd, std::string path) {
    PriorFile prior{.path = std::move(path)};
    struct stat st {};
    // Asks the descriptor and not the path, so the attributes are those of the file being read
    // even if the path now names another.
    if (::fstat(fd, &st) != 0) return std::unexpected(fs::sysError("stat", prior.path, errno));
    auto content = fs::readRegularFile(fd, prior.path);
    if (!content) return std::unexpected(content.error());
    prior.content = std::move(*content);
    takeAttributes(prior, st);
    return prior;
}

Result<void> restorePriorFile(const PriorFile& prior) {
    // Must come before the content branch: a link's content belongs to the file at `behind`, and
    // writing it to `path` would put a regular file where the link was.
    if (prior.link) return restoreLink(prior);
    if (prior.content) {
        return fs::writeFile(prior.path, *prior.content,
                             {.mode = prior.mode, .owner = prior.owner, .group = prior.group});
    }
    if (::unlink(prior.path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(fs::sysError("remove", prior.path, errno));
    }
    return {};
}

Json priorFileRecord(const PriorFile& prior) {
    Json record{{"path", prior.path},
                {"content", prior.content ? Json(*prior.content) : Json(nullptr)},
                {"mode", prior.mode}};
    if (prior.link) {
        record["link"] = *prior.link;
        record["behind"] = prior.behind;
    }
    return record;
}

PriorFile priorFileFromRecord(const Json& record) {
    PriorFile prior{.path = record.value("path", ""), .content = std::nullopt, .mode = 0};
    // A null content leaves the field unset, so "there was no file" stays apart from an empty
    // file, whose content is "".
    if (record.contains("content") && record["content"].is_string()) {
        prior.content = record["content"].get<std::string>();
    }
    prior.mode = record.value("mode", mode_t{0});
    if (record.contains("link") && record["link"].is_string()) {
        prior.link = record["link"].get<std::string>();
        prior.behind = record.value("behind", "");
    }
    return prior;
}

}  // namespace tamrel
