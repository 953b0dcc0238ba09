/*
 * Unpacks a gzip-compressed tar archive into a customer's home in two passes over the same
 * descriptor. The first adds up the file sizes, which are held against the byte bound, the free
 * space and the quota; the second, run by Unpacker, makes directories and writes files. Both
 * passes start by rewinding the descriptor and pick files with the same test, so the files
 * measured are the files written. A failure comes back as a value with its HTTP status, and the
 * outcome also tells how far the writing got.
 */
#include "sitetools/transfer/home_archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::sitetools {

namespace {

using fs::UniqueFd;

struct ArchiveReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveReadFree>;

ImportFailure traversal() {
    return {400, "path traversal in archive", "Ungültiger Pfad im Archiv"};
}

ImportFailure tarFailure(archive* a) {
    const char* why = archive_error_string(a);
    return {400, std::string("tar read: ") + (why != nullptr ? why : "unexpected EOF"),
            "Tar-Archiv fehlerhaft"};
}

std::string reason(int err) {
    return std::strerror(err);
}

ImportFailure tooLarge(std::uint64_t maxBytes) {
    return {413, fmt::format("archive too large: its files hold more than {} bytes", maxBytes),
            "Archiv überschreitet die Import-Grenze"};
}

// The failure a write answers: a full disk or quota is the customer's lack of room.
ImportFailure writeFailure(const std::string& destination, int err) {
    int status = err == EDQUOT || err == ENOSPC ? 507 : 500;
    return {status, "write " + destination + ": " + reason(err),
            "Datei konnte nicht geschrieben werden"};
}

// The import's time is up or its request went away.
std::optional<ImportFailure> outOfTime(const ImportBounds& bounds) {
    // Stop is asked first, so an import cancelled after its deadline answers 503, not 504. Both
    // passes call this between entries and the writing one also after each data block, so a large
    // file being written cannot hold off the limit.
    if (bounds.stop.stop_requested())
        return ImportFailure{503, "import cancelled", "Import abgebrochen"};
    if (std::chrono::steady_clock::now() >= bounds.deadline) {
        return ImportFailure{504, "import timed out", "Import-Zeitlimit überschritten"};
    }
    return std::nullopt;
}

bool takenAsFile(archive_entry* entry) {
    // libarchive reports a tar hard link as a regular file with a link name, so the type alone
    // would let it through.
    return archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

// The archive at `archiveFd`, read from its start.
std::variant<ArchivePtr, ImportFailure> openArchive(int archiveFd) {
    ArchivePtr a(archive_read_new());
    // libarchive reads uncompressed data even with only gzip enabled; it is the magic check in
    // readHomeArchive that insists on gzip.
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // The first pass leaves the offset somewhere behind the start; without the rewind the second
    // would not find the first header.
    if (::lseek(archiveFd, 0, SEEK_SET) != 0 ||
        archive_read_open_fd(a.get(), archiveFd, 64 << 10) != ARCHIVE_OK) {
        return tarFailure(a.get());
    }
    return a;
}

// The content of the files the import would write, read through once without writing: a
// broken archive or content beyond the bound stops it as soon as it shows.
std::variant<std::uint64_t, ImportFailure> measure(int archiveFd, const ImportBounds& bounds) {
    auto opened = openArchive(archiveFd);
    if (auto* failed = std::get_if<ImportFailure>(&opened)) return std::move(*failed);
    archive* a = std::get<ArchivePtr>(opened).get();
    std::uint64_t total = 0;
    for (;;) {
        if (auto late = outOfTime(bounds)) return std::move(*late);
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) return total;
        // A warning still delivers a usable entry; only codes below ARCHIVE_WARN, failed and
        // fatal, end the pass.
        if (r < ARCHIVE_WARN) return tarFailure(a);
        if (!takenAsFile(entry)) continue;
        // A negative size would turn into a huge number in the cast, so it counts as 0.
        auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        // total never exceeds maxBytes, so the subtraction cannot wrap, while total + size could.
        // With a bound of 100 and 70 counted, 30 are left and a file of 40 is refused.
        if (size > bounds.maxBytes - total) return tooLarge(bounds.maxBytes);
        total += size;
    }
}

// Whether the file system and the customer's disk quota hold `total` more bytes. A file system
// without quotas has only the first check.
std::optional<ImportFailure> roomFor(int homeFd, uid_t uid, std::uint64_t total) {
    struct statvfs vfs {};
    if (::fstatvfs(homeFd, &vfs) == 0) {
        // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks
        // of 4096 give 4096000 bytes.
        std::uint64_t available = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
        if (total > available) {
            return ImportFailure{507,
                                 fmt::format("insufficient disk space: the archive holds {} "
                                             "bytes, {} are free",
                                             total, available),
                                 "Nicht genügend Speicherplatz"};
        }
    }
    dqblk quota{};
    // A failing call, on a kernel without quotactl_fd or a file system without quotas, skips the
    // check, and a hard limit of 0 means no limit.
    if (::syscall(SYS_quotactl_fd, homeFd, QCMD(Q_GETQUOTA, USRQUOTA), uid, &quota) == 0 &&
        (quota.dqb_valid & QIF_BLIMITS) != 0 && quota.dqb_bhardlimit > 0) {
        // The limit comes in 1024-byte units, the usage in bytes: a limit of 1000 is 1024000
        // bytes, so with 1000000 in use 24000 are left. Usage at or above the limit gives 0
        // instead of wrapping around.
        std::uint64_t limit = quota.dqb_bhardlimit * QIF_DQBLKSIZE;
        std::uint64_t left = limit > quota.dqb_curspace ? limit - quota.dqb_curspace : 0;
        if (total > left) {
            return ImportFailure{507,
                                 fmt::format("disk quota exceeded: the archive holds {} bytes, "
                                             "{} are left in the quota",
                                             total, left),
                                 "Speicherkontingent überschritten"};
        }
    }
    return std::nullopt;
}

// The components of a cleaned relative name.
std::vector<std::string> componentsOf(std::string_view name) {
    // "wp/img/a.png" gives wp, img and a.png. The name must be cleaned already, since a doubled
    // slash would give an empty part.
    std::vector<std::string> parts;
    while (!name.empty()) {
        size_t slash = name.find('/');
        parts.emplace_back(name.substr(0, slash));
        name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
    }
    return parts;
}

// Whether `name` in the directory `dirFd` is a symbolic link.
bool isLink(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The second pass. It borrows the archive, the home's handle, the path and the bounds, all of
// which must outlive it, and run may be called once, since it moves the outcome out.
class Unpacker {
  public:
    Unpacker(archive* a, int homeFd, const std::string& homePath, uid_t owner,
             const ImportBounds& bounds)
        : a_(a), homeFd_(homeFd), homePath_(homePath), owner_(owner), bounds_(bounds) {}

    ImportOutcome run() {
        for (;;) {
            if (auto late = outOfTime(bounds_)) return stop(std::move(*late));
            archive_entry* entry = nullptr;
            int r = archive_read_next_header(a_, &entry);
            if (r == ARCHIVE_EOF) return std::move(outcome_);
            if (r < ARCHIVE_WARN) return stop(tarFailure(a_));
            if (auto failed = member(entry)) return stop(std::move(*failed));
        }
    }

  private:
    ImportOutcome stop(ImportFailure failure) {
        // The counts so far go out with the failure, so the caller can tell whether the home was
        // changed.
        outcome_.failure = std::move(failure);
        return std::move(outcome_);
    }

    std::optional<ImportFailure> member(archive_entry* entry) {
        const char* raw = archive_entry_pathname(entry);
        std::string name = fs::cleanPath(raw != nullptr ? raw : "");
        // Tested before the type, so a link or device with such a name stops the import although
        // it would otherwise be skipped.
        if (name.starts_with("..") || name.starts_with('/')) return traversal();
        std::string destination = fs::joinClean(homePath_, name);
        // A hard link reads as a regular entry that names another one: skipped like a link.
        if (takenAsFile(entry)) return file(entry, name, destination);
        if (archive_entry_filetype(entry) == AE_IFDIR) return directory(entry, name, destination);
        return std::nullopt;
    }

    // Opens (making what is missing with `mode`) each of `parts` below the home in turn.
    // A component that is a link is a traversal; other failures read "<what> <dest>: <why>".
    std::variant<UniqueFd, ImportFailure> walk(const std::vector<std::string>& parts, mode_t mode,
                                               const std::string& what,
                                               const std::string& destination) {
        // A duplicate, so that dir can be closed on each step while the caller keeps homeFd. With
        // no parts it is returned as it is and stands for the home.
        UniqueFd dir(::fcntl(homeFd_, F_DUPFD_CLOEXEC, 0));
        for (const std::string& part : parts) {
            UniqueFd next;
            // The first try opens what exists; ENOENT makes the directory and the second try opens
            // it with the same flags. EEXIST is accepted because someone may have made it in
            // between, and the reopening judges what stands there.
            for (int attempt = 0; attempt < 2 && !next; ++attempt) {
                next.reset(::openat(dir.get(), part.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (next || errno != ENOENT) break;
                if (::mkdirat(dir.get(), part.c_str(), mode) != 0 && errno != EEXIST) {
                    return ImportFailure{500, what + " " + destination + ": " + reason(errno),
                                         "Verzeichnis konnte nicht erstellt werden"};
                }
                outcome_.changed = true;
            }
            if (!next) {
                // Kept because isLink makes a system call of its own. Opening a link with
                // O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, as a plain file does, and isLink
                // tells the two apart.
                int err = errno;
                if (err == ELOOP || (err == ENOTDIR && isLink(dir.get(), part))) return traversal();
                return ImportFailure{500, what + " " + destination + ": " + reason(err),
                                     "Verzeichnis konnte nicht erstellt werden"};
            }
            dir = std::move(next);
        }
        return dir;
    }

    std::optional<ImportFailure> directory(archive_entry* entry, const std::string& name,
                                           const std::string& destination) {
        std::vector<std::string> parts =
            name == "." ? std::vector<std::string>{} : componentsOf(name);
        // 0777 drops the setuid, setgid and sticky bits an archive may carry.
        auto made = walk(parts, archive_entry_perm(entry) & 0777, "mkdir", destination);
        if (auto* failed = std::get_if<ImportFailure>(&made)) return std::move(*failed);
        return std::nullopt;
    }

    std::optional<ImportFailure> file(archive_entry* entry, const std::string& name,
                                      const std::string& destination) {
        std::vector<std::string> parts = componentsOf(name);
        std::string leaf = parts.back();
        parts.pop_back();
        auto parent = walk(parts, 0755, "mkdir parent", destination);
        if (auto* failed = std::get_if<ImportFailure>(&parent)) return std::move(*failed);
        int parentFd = std::get<UniqueFd>(parent).get();

        auto createFailure = [&](int err) {
            return ImportFailure{500, "create " + destination + ": " + reason(err),
                                 "Datei konnte nicht erstellt werden"};
        };
        // Not truncated yet: what stands there is looked at first. O_NONBLOCK keeps a FIFO from
        // holding the import.
        UniqueFd out(::openat(parentFd, leaf.c_str(),
                              O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                              archive_entry_perm(entry) & 0666));
        if (!out) return errno == ELOOP ? traversal() : createFailure(errno);
        outcome_.changed = true;
        struct stat st {};
        if (::fstat(out.get(), &st) != 0) return createFailure(errno);
        // This check and the next come before ftruncate, so a file refused here keeps its content.
        if (!S_ISREG(st.st_mode)) return createFailure(EINVAL);
        if (st.st_nlink > 1 && st.st_uid != owner_) return traversal();
        // Old bytes have to go before the writing: they would otherwise show through the holes of
        // a sparse entry.
        if (::ftruncate(out.get(), 0) != 0) return createFailure(errno);

        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            int r = archive_read_data_block(a_, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r < ARCHIVE_WARN) return tarFailure(a_);
            if (auto late = outOfTime(bounds_)) return late;
            // The archive was measured before; what it holds now must not be more.
            if (size > bounds_.maxBytes - written_) return tooLarge(bounds_.maxBytes);
            written_ += size;
            // Sparse entries come in blocks with holes between them.
            const char* data = static_cast<const char*>(block);
            // pwrite may take less than asked: of 65536 bytes with 4096 written, 61440 remain, and
            // data and offset move on by 4096.
            while (size > 0) {
                ssize_t n = ::pwrite(out.get(), data, size, offset);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return writeFailure(destination, errno);
                data += n;
                size -= static_cast<size_t>(n);
                offset += n;
            }
        }
        // A file that ends in a hole still has its full length.
        if (::ftruncate(out.get(), archive_entry_size(entry)) != 0) {
            return writeFailure(destination, errno);
        }
        ++outcome_.files;
        return std::nullopt;
    }

    archive* a_;
    int homeFd_;
    const std::string& homePath_;
    uid_t owner_;
    const ImportBounds& bounds_;
    std::uint64_t written_ = 0;
    ImportOutcome outcome_;
};

}  // namespace

ImportOutcome readHomeArchive(int archiveFd, int homeFd, const std::string& homePath, uid_t owner,
                              const ImportBounds& bounds) {
    unsigned char magic[2] = {};
    // pread leaves the offset alone. A file shorter than two bytes fails here as well, before
    // libarchive sees it.
    if (::pread(archiveFd, magic, sizeof magic, 0) != sizeof magic || magic[0] != 0x1f ||
        magic[1] != 0x8b) {
        return {.failure = ImportFailure{400, "gzip: invalid header",
                                         "Datei ist kein gültiges gzip-Archiv"}};
    }
    auto total = measure(archiveFd, bounds);
    if (auto* failed = std::get_if<ImportFailure>(&total)) return {.failure = std::move(*failed)};
    if (auto full = roomFor(homeFd, owner, std::get<std::uint64_t>(total))) {
        return {.failure = std::move(*full)};
    }
    // A libarchive reader only goes forward, so the second pass needs a fresh one.
    auto opened = openArchive(archiveFd);
    if (auto* failed = std::get_if<ImportFailure>(&opened)) return {.failure = std::move(*failed)};
    return Unpacker(std::get<ArchivePtr>(opened).get(), homeFd, homePath, owner, bounds).run();
}

}  // namespace tamrel::sitetools
