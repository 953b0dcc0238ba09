/*
 * Writes files below one directory so that they can be put back later. read and write both go
 * through capture, which records a file's first known state in files_, and write then marks the
 * entry as written. putBack walks these entries backwards and restores the marked ones;
 * applyOrPutBack calls it when the service refuses the change. Files are reached from a descriptor
 * of the directory and a relative name.
 */
#include "core/txn/file_set_change.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs/confined_open.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"

namespace tamrel {

namespace {

// The directory part of a relative name ("" for a plain file name) and the path that names it in
// error texts.
struct Parent {
    std::string relative;
    std::string path;
};

// For "/etc/app" and "conf.d/a.conf" this gives "conf.d" and "/etc/app/conf.d"; for a plain
// "a.conf" it gives "" and the directory itself.
Parent parentOf(const std::string& dir, const std::string& name) {
    if (name.find('/') == std::string::npos) return {"", dir};
    std::string relative = fs::parentDir(name);
    return {relative, fmt::format("{}/{}", dir, relative)};
}

Result<fs::UniqueFd> openDir(const std::string& dir) {
    // O_PATH yields a descriptor that serves as a starting point for the relative opens and cannot
    // read the directory's entries.
    fs::UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", dir, errno));
    return fd;
}

Result<PriorFile> captureBeneath(const std::string& dir, const std::string& name) {
    PriorFile prior{.path = name};
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    auto fd = fs::openBeneath(dir, name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        // Absence is a state to record, not a failure: the result has no content, which tells
        // restoreBeneath to remove the file.
        if (fd.error().code() == ErrorCode::notFound) return prior;
        return std::unexpected(fd.error());
    }
    auto captured = capturePriorFileAt(fd->get(), fmt::format("{}/{}", dir, name));
    if (!captured) return std::unexpected(captured.error());
    // The full path served the error texts. The entry needs the relative name, which capture
    // compares and restoreBeneath resolves below the directory.
    captured->path = name;
    return captured;
}

Result<void> restoreBeneath(const std::string& dir, const PriorFile& prior) {
    auto root = openDir(dir);
    if (!root) return std::unexpected(root.error());
    const Parent parent = parentOf(dir, prior.path);
    const std::string name(fs::baseName(prior.path));
    auto parentFd = fs::openDirAt(root->get(), parent.relative, dir);
    if (!prior.content) {
        // A file that was absent: gone already when its directory is.
        if (!parentFd && parentFd.error().code() == ErrorCode::notFound) return {};
        if (!parentFd) return std::unexpected(parentFd.error());
        // A file that is already gone is the wanted outcome, so ENOENT counts as success.
        if (::unlinkat(parentFd->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
            return std::unexpected(fs::sysError("remove", dir + "/" + prior.path, errno));
        }
        return {};
    }
    if (!parentFd) return std::unexpected(parentFd.error());
    return fs::writeFileAt(
        parentFd->get(), name, *prior.content,
        {.mode = prior.mode, .owner = fs::Ownership{.uid = prior.owner, .gid = prior.group}},
        parent.path);
}

}  // namespace

Result<FileSetChange::Captured*> FileSetChange::capture(const std::string& name) {
    // A second capture would record what this change wrote itself, and putBack would then restore
    // the new content instead of the old.
    for (Captured& file : files_) {
        if (file.prior.path == name) return &file;
    }
    auto prior = captureBeneath(dir_, name);
    if (!prior) return std::unexpected(prior.error());
    files_.push_back({.prior = std::move(*prior)});
    // The pointer leads into the vector and may dangle after the next capture, so callers must be
    // done with it before they capture another file.
    return &files_.back();
}

Result<std::string> FileSetChange::read(const std::string& name) {
    auto file = capture(name);
    if (!file) return std::unexpected(file.error());
    const PriorFile& prior = (*file)->prior;
    if (!prior.content) {
        return std::unexpected(fs::sysError("open", fmt::format("{}/{}", dir_, name), ENOENT));
    }
    // Comes from the capture, so it is still the old content after a write of the same name.
    return *prior.content;
}

std::expected<void, FileWriteRefusal> FileSetChange::write(const std::string& name,
                                                           std::string_view content,
                                                           mode_t newMode) {
    using Step = FileWriteRefusal::Step;
    auto refused = [](Step step, Error error) {
        return std::unexpected(FileWriteRefusal{step, std::move(error)});
    };
    // Runs before directories are made, so a file that cannot be captured leaves nothing behind.
    auto file = capture(name);
    if (!file) return refused(Step::open, file.error());
    Captured& captured = **file;
    auto root = openDir(dir_);
    if (!root) return refused(Step::open, root.error());
    const Parent parent = parentOf(dir_, name);
    auto parentFd = fs::makeDirsAt(root->get(), parent.relative, 0755, std::nullopt, dir_);
    if (!parentFd) return refused(Step::open, parentFd.error());

    fs::WriteAtOptions options{.mode = newMode};
    // An existing file's own mode wins over `newMode`, which counts only for a file that was
    // absent.
    if (captured.prior.content) {
        options = {
            .mode = captured.prior.mode,
            .owner = fs::Ownership{.uid = captured.prior.owner, .gid = captured.prior.group}};
    }
    // The new file is filled only once it was created and given its owner and mode.
    bool filling = false;
    auto fill = [&](int fd, const std::string& path) {
        filling = true;
        return fs::writeAll(fd, content, path);
    };
    if (auto written =
            fs::writeFileAt(parentFd->get(), fs::baseName(name), fill, options, parent.path);
        !written) {
        // The flag stays set once filling has begun, so a failure after the last byte, such as in
        // the rename, is reported as Step::write too.
        return refused(filling ? Step::write : Step::open, written.error());
    }
    // Set after success only, so putBack leaves a file alone whose write failed.
    captured.written = true;
    return {};
}

void FileSetChange::putBack() const {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
        // Restoring a file that was only read could overwrite what someone else has put there
        // since.
        if (!it->written) continue;
        if (auto restored = restoreBeneath(dir_, it->prior); !restored) {
            logError("file set change: could not put a file back",
                     {{"path", fmt::format("{}/{}", dir_, it->prior.path)},
                      {"error", restored.error()}});
        }
    }
}

Result<void> FileSetChange::applyOrPutBack(const std::function<Result<void>()>& apply) const {
    Result<void> applied = apply();
    // The captures are kept after a success, so a later putBack still undoes the writes.
    if (applied) return applied;
    putBack();
    if (auto again = apply(); !again) {
        logError("file set change: the service still fails with the files put back",
                 {{"dir", dir_}, {"error", again.error()}});
    }
    return applied;
}

}  // namespace tamrel
