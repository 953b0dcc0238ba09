/*
 * Unpacks a gzip-compressed tar into a directory with libarchive, walking every path itself
 * instead of leaving file creation to the library. extractTarGzStrip checks the gzip header, opens
 * the destination once and loops over the members; memberPlace turns each name into a relative
 * place, and Unpacker::member creates what belongs there. Unpacker reaches each place one
 * directory at a time from the destination's handle. The first error ends the loop, and members
 * unpacked before it stay on disk.
 */
#include "runtimes/versions/tar_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/fs/clean_path.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"

namespace tamrel::runtimes {

namespace {

// Lets the unique_ptr release the reader on every return path of extractTarGzStrip.
struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Empty elements between slashes are kept ("a//b" gives "a", "", "b"), but a trailing slash adds
// none. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> elementsOf(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return out;
}

// The member's place below the destination, cleaned; empty for the destination itself and for a
// name that climbs out of it with "..".
std::string memberPlace(std::string_view rest) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    // Cleaning comes first so that a climb hidden in the middle of a name shows up at its start,
    // where the next test looks for it.
    std::string cleaned = fs::cleanPath(rest);
    if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../")) return {};
    return cleaned;
}

// True when `target` of a link at `place` (both relative to the destination) stays inside it.
bool linkStaysInside(std::string_view place, std::string_view target) {
    // An absolute target would resolve from the system's root, not from the destination.
    if (target.empty() || target.starts_with('/')) return false;
    size_t slash = place.rfind('/');
    std::string_view dir = place.substr(0, slash == std::string_view::npos ? 0 : slash);
    // Resolving lexically from the destination's own level: a ".." that climbs above it fails.
    int depth = 0;
    // The walk starts at the depth of the link's own directory. For place "bin/npm" that is 1:
    // target "../lib/cli.js" goes 0, 1, 2 and is accepted, while "../../etc" reaches -1 and is
    // refused.
    for (std::string_view e : elementsOf(dir)) depth += e.empty() ? 0 : 1;
    for (std::string_view e : elementsOf(target)) {
        if (e.empty() || e == ".") continue;
        depth += e == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    // Ending at depth 0 would point at the destination itself, as ".." from "bin/x" does; that is
    // refused too.
    return depth > 0;
}

// Unpacks into one destination directory, each member reached from the destination's handle.
class Unpacker {
  public:
    Unpacker(fs::UniqueFd dest, std::string destPath)
        : dest_(std::move(dest)), destPath_(std::move(destPath)) {}

    // Needs a non-empty `place`, because parts.back() is undefined on an empty vector;
    // extractTarGzStrip skips empty places before calling. Skipped kinds of member return success,
    // so they do not stop the unpacking.
    Result<void> member(archive* a, archive_entry* entry, const std::string& place) {
        std::vector<std::string_view> parts = elementsOf(place);
        std::string leaf(parts.back());
        parts.pop_back();
        std::string path = destPath_ + "/" + place;
        // A hard link reads as a regular member that names another file: skipped like devices.
        if (archive_entry_hardlink(entry) != nullptr) return {};
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG: {
                auto parent = parentDir(parts, place);
                if (!parent) return std::unexpected(parent.error());
                // O_NOFOLLOW makes a link at the last element fail instead of being written
                // through. O_TRUNC lets a later member of the same name replace the earlier
                // content. The mask 0777 drops the setuid, setgid and sticky bits, and the mode
                // applies only when the file is created.
                fs::UniqueFd file(::openat(parent->get(), leaf.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                                           archive_entry_perm(entry) & 0777));
                if (!file) return throughLinkOr(errno, "open", path, place);
                return copyData(a, file.get(), path);
            }
            case AE_IFDIR: {
                // Passing the whole place, leaf included, makes the directory itself along with
                // its parents; the mode stored in the archive is not applied.
                auto dir = parentDir(elementsOf(place), place);
                if (!dir) return std::unexpected(dir.error());
                return {};
            }
            case AE_IFLNK: {
                const char* target = archive_entry_symlink(entry);
                if (target == nullptr || !linkStaysInside(place, target)) return {};
                auto parent = parentDir(parts, place);
                if (!parent) return std::unexpected(parent.error());
                (void)::symlinkat(target, parent->get(), leaf.c_str());
                return {};
            }
            default:
                return {};
        }
    }

  private:
    // The directory of `parts` below the destination, made (0755) where missing and opened
    // without following a link.
    Result<fs::UniqueFd> parentDir(const std::vector<std::string_view>& parts,
                                   const std::string& place) {
        // Works on a duplicate so that the walk can replace `dir` while dest_ stays open for the
        // next member. With no parts, as for a top-level file, the duplicate itself is the result.
        fs::UniqueFd dir(::fcntl(dest_.get(), F_DUPFD_CLOEXEC, 0));
        if (!dir) return std::unexpected(fs::sysError("open", destPath_, errno));
        std::string path = destPath_;
        for (std::string_view part : parts) {
            std::string name(part);
            path += "/" + name;
            // EEXIST is normal, since members share directories; whether the existing entry really
            // is a directory is settled by the openat that follows.
            if (::mkdirat(dir.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                return std::unexpected(fs::sysError("mkdir", path, errno));
            }
            fs::UniqueFd next(
                ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return throughLinkOr(errno, "open", path, place);
            dir = std::move(next);
        }
        return dir;
    }

    static std::unexpected<Error> throughLinkOr(int err, std::string_view op,
                                                const std::string& path, const std::string& place) {
        // Under O_NOFOLLOW a link fails with ELOOP, and when O_DIRECTORY is set as well, with
        // ENOTDIR.
        if (err == ELOOP || err == ENOTDIR) {
            return failf("tar: {}: path passes a symbolic link", place);
        }
        return std::unexpected(fs::sysError(op, path, err));
    }

    static Result<void> copyData(archive* a, int fd, const std::string& path) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            // The block belongs to libarchive and is valid only until the next read, so it is
            // written out before the loop goes on.
            int rc = archive_read_data_block(a, &block, &size, &offset);
            if (rc == ARCHIVE_EOF) return {};
            if (rc != ARCHIVE_OK) return failf("tar: {}", archive_error_string(a));
            // Blocks carry their own offset and can leave gaps in a sparse file; seeking puts each
            // block where it belongs, and the gap reads as zeros.
            if (::lseek(fd, offset, SEEK_SET) < 0) {
                return std::unexpected(fs::sysError("seek", path, errno));
            }
            auto ok =
                fs::writeAll(fd, std::string_view(static_cast<const char*>(block), size), path);
            if (!ok) return ok;
        }
    }

    fs::UniqueFd dest_;
    std::string destPath_;
};

// libarchive also reads uncompressed input even when only the gzip filter is enabled, so this
// check is what refuses a plain tar.
Result<void> checkGzip(const std::string& archivePath) {
    fs::UniqueFd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", archivePath, errno));
    unsigned char magic[2] = {0, 0};
    ssize_t got = ::read(fd.get(), magic, sizeof magic);
    // An empty or one-byte file and a failed read end in the same message as wrong magic bytes.
    if (got != 2 || magic[0] != 0x1f || magic[1] != 0x8b) return fail("gzip: invalid header");
    return {};
}

}  // namespace

Result<void> extractTarGzStrip(const std::string& archivePath, const std::string& dest,
                               std::string_view prefix) {
    if (auto gz = checkGzip(archivePath); !gz) return gz;
    fs::UniqueFd destFd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destFd) return std::unexpected(fs::sysError("open", dest, errno));
    Unpacker unpacker(std::move(destFd), fs::cleanPath(dest));

    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return failf("gzip: {}", archive_error_string(a.get()));
    }
    for (;;) {
        archive_entry* entry = nullptr;
        // Reading the next header skips whatever data of the previous member was left unread, so
        // members can be passed over with a plain continue.
        int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) return {};
        // ARCHIVE_WARN still delivers a usable header; anything worse ends the unpacking.
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
            return failf("tar: {}", archive_error_string(a.get()));
        }
        std::string_view name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        // A plain text comparison: with prefix "node-v20/" the name "node-v20/bin/node" leaves
        // "bin/node", and the prefix's own entry leaves nothing and is skipped below.
        if (!name.starts_with(prefix)) continue;
        std::string place = memberPlace(name.substr(prefix.size()));
        if (place.empty()) continue;
        if (auto ok = unpacker.member(a.get(), entry, place); !ok) return ok;
    }
}

}  // namespace tamrel::runtimes
