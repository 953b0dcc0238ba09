/*
 * Streams a customer's home as a gzip-compressed tar archive into a sink the caller supplies,
 * without a temporary file. writeHomeArchive ties libarchive to the sink through a callback, then
 * HomeArchiver walks the tree depth first, each directory's names in sorted order, and writes an
 * entry's header before its data. Files and directories are opened from their parent's handle
 * without following links and examined again once open. The first failure ends the walk and
 * reaches the caller as an Error, by which time the sink may already hold part of an archive.
 */
#include "sitetools/transfer/home_archive_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"

namespace tamrel::sitetools {

namespace {

using fs::UniqueFd;

constexpr std::size_t copyChunk = 64 << 10;

struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// What the libarchive callbacks see: the sink, and whether it refused.
struct SinkState {
    const ArchiveSink* sink;
    bool refused = false;
};

la_ssize_t writeToSink(archive*, void* client, const void* buffer, size_t length) {
    auto* state = static_cast<SinkState*>(client);
    // Once the sink has refused it is not called again, even if libarchive tries to flush more; -1
    // reports the write as failed.
    if (state->refused) return -1;
    if (!(*state->sink)(std::string_view(static_cast<const char*>(buffer), length))) {
        state->refused = true;
        return -1;
    }
    return static_cast<la_ssize_t>(length);
}

// The names of a directory's entries in byte order, "." and ".." left out.
Result<std::vector<std::string>> sortedNames(int dirFd, const std::string& path) {
    // Opening "." gives a descriptor with a read position of its own, which closedir can close
    // without touching the caller's dirFd.
    UniqueFd listing(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return std::unexpected(fs::sysError("open", path, errno));
    DIR* dir = ::fdopendir(listing.get());
    if (dir == nullptr) return std::unexpected(fs::sysError("open", path, errno));
    // fdopendir owns the descriptor from here on; released only after success, it is still closed
    // when fdopendir fails.
    listing.release();
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(fs::sysError("readdir", path, err));
    std::ranges::sort(names);
    return names;
}

// Walks the home and writes its entries. directory and item call each other, and each level of
// depth holds one directory handle open until its entries are done.
class HomeArchiver {
  public:
    HomeArchiver(archive* a, std::string homePath, uid_t homeOwner)
        : a_(a), homePath_(std::move(homePath)), homeOwner_(homeOwner) {}

    // Writes the entries below the directory open at `dirFd`, whose name in the archive is
    // `prefix` ("" for the home, else ending in "/").
    Result<void> directory(int dirFd, const std::string& prefix) {
        auto names = sortedNames(dirFd, pathOf(prefix));
        if (!names) return std::unexpected(names.error());
        for (const std::string& name : *names) {
            // A name that vanished after the listing fails here too: the lstat error ends the
            // export.
            if (auto ok = item(dirFd, prefix, name); !ok) return ok;
        }
        return {};
    }

  private:
    std::string pathOf(const std::string& name) const {
        return name.empty() ? homePath_ : homePath_ + "/" + name;
    }

    Result<void> item(int dirFd, const std::string& prefix, const std::string& name) {
        std::string inArchive = prefix + name;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(fs::sysError("lstat", pathOf(inArchive), errno));
        }
        // The home's link to the customer's log directory is no part of the site either.
        if (name == "logs" && (S_ISDIR(st.st_mode) || (prefix.empty() && S_ISLNK(st.st_mode)))) {
            // A directory named logs is left out at any depth with all it holds, a link of that
            // name only at the top; a regular file named logs stays in.
            return {};
        }
        if (S_ISDIR(st.st_mode)) {
            // If a link has taken the directory's place since the lstat, O_NOFOLLOW makes the open
            // fail instead of leading the walk out of the home.
            UniqueFd sub(
                ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) return std::unexpected(fs::sysError("open", pathOf(inArchive), errno));
            // The details of what was opened, not of what stood there a moment before.
            if (::fstat(sub.get(), &st) != 0) {
                return std::unexpected(fs::sysError("stat", pathOf(inArchive), errno));
            }
            // The directory's own entry goes first, so unpacking meets it before its content; the
            // trailing slash marks a directory.
            if (auto ok = header(inArchive + "/", st); !ok) return ok;
            return directory(sub.get(), inArchive + "/");
        }
        if (S_ISREG(st.st_mode)) return regularFile(dirFd, name, inArchive);
        if (S_ISLNK(st.st_mode)) return symbolicLink(dirFd, name, inArchive, st);
        return header(inArchive, st);
    }

    Result<void> regularFile(int dirFd, const std::string& name, const std::string& inArchive) {
        const std::string path = pathOf(inArchive);
        // O_NONBLOCK: had a FIFO been swapped in, the open must not wait for a writer.
        UniqueFd file(::openat(dirFd, name.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) return std::unexpected(fs::sysError("open", path, errno));
        struct stat st {};
        if (::fstat(file.get(), &st) != 0)
            return std::unexpected(fs::sysError("stat", path, errno));
        // It was a regular file at the lstat but something else was opened: header only, nothing
        // is read from it.
        if (!S_ISREG(st.st_mode)) return header(inArchive, st);
        // The other names may lie outside the home, so another owner's file is left out and the
        // export goes on; with one name, or owned by the home's owner, it is taken.
        if (st.st_nlink > 1 && st.st_uid != homeOwner_) {
            logWarn("site export: file with several names left out",
                    {{"path", path}, {"owner", static_cast<std::int64_t>(st.st_uid)}});
            return {};
        }
        if (auto ok = header(inArchive, st); !ok) return ok;
        std::vector<char> buffer(copyChunk);
        // The header has promised st_size bytes, so just that many follow: growth since then is
        // cut off, and a file that ends early is a failure. With full reads, 150000 bytes go as
        // 65536, 65536 and 18928.
        off_t left = st.st_size;
        while (left > 0) {
            ssize_t n = ::read(file.get(), buffer.data(),
                               static_cast<size_t>(std::min<off_t>(left, copyChunk)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(fs::sysError("read", path, errno));
            if (n == 0) return failf("read {}: file shrank while it was archived", path);
            if (archive_write_data(a_, buffer.data(), static_cast<size_t>(n)) < 0) {
                return archiveFailure(path);
            }
            left -= n;
        }
        return {};
    }

    Result<void> symbolicLink(int dirFd, const std::string& name, const std::string& inArchive,
                              const struct stat& st) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(fs::sysError("readlink", pathOf(inArchive), errno));
        target.resize(static_cast<size_t>(n));
        return header(inArchive, st, &target);
    }

    Result<void> header(const std::string& inArchive, const struct stat& st,
                        const std::string* linkTarget = nullptr) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry* e = entry.get();
        archive_entry_set_pathname(e, inArchive.c_str());
        archive_entry_set_mode(e, st.st_mode);
        archive_entry_set_uid(e, st.st_uid);
        archive_entry_set_gid(e, st.st_gid);
        if (const std::string& user = userName(st.st_uid); !user.empty()) {
            archive_entry_set_uname(e, user.c_str());
        }
        if (const std::string& group = groupName(st.st_gid); !group.empty()) {
            archive_entry_set_gname(e, group.c_str());
        }
        archive_entry_set_mtime(e, st.st_mtim.tv_sec, 0);
        // Only regular files bring data. A directory's st_size, often 4096, would announce bytes
        // that never come.
        archive_entry_set_size(e, S_ISREG(st.st_mode) ? st.st_size : 0);
        if (linkTarget != nullptr) archive_entry_set_symlink(e, linkTarget->c_str());
        // A warning (a name the locale cannot convert) still wrote the header.
        if (archive_write_header(a_, e) < ARCHIVE_WARN) return archiveFailure(pathOf(inArchive));
        return {};
    }

    std::unexpected<Error> archiveFailure(const std::string& path) const {
        const char* why = archive_error_string(a_);
        return failf("archive {}: {}", path, why != nullptr ? why : "write failed");
    }

    // Asks the user database once per uid. A failed lookup leaves the empty string in the map, so
    // it is not repeated, and the reference stays valid because map nodes do not move.
    const std::string& userName(uid_t uid) {
        auto [it, added] = users_.try_emplace(uid);
        if (added) {
            passwd pw{}, *found = nullptr;
            std::vector<char> buf(16384);
            if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
                it->second = pw.pw_name;
            }
        }
        return it->second;
    }

    // Works as userName does; a group record that does not fit into 16384 bytes counts as
    // nameless.
    const std::string& groupName(gid_t gid) {
        auto [it, added] = groups_.try_emplace(gid);
        if (added) {
            group gr{}, *found = nullptr;
            std::vector<char> buf(16384);
            if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
                it->second = gr.gr_name;
            }
        }
        return it->second;
    }

    archive* a_;
    std::string homePath_;
    uid_t homeOwner_;
    std::map<uid_t, std::string> users_;
    std::map<gid_t, std::string> groups_;
};

}  // namespace

Result<void> writeHomeArchive(int homeFd, const std::string& homePath, const ArchiveSink& sink) {
    struct stat home {};
    if (::fstat(homeFd, &home) != 0) return std::unexpected(fs::sysError("stat", homePath, errno));
    std::unique_ptr<archive, ArchiveWriteFree> a(archive_write_new());
    SinkState state{.sink = &sink};
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    // No zero padding after the gzip trailer: the stream ends where the compressed data does.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open2(a.get(), &state, nullptr, writeToSink, nullptr, nullptr) !=
        ARCHIVE_OK) {
        return failf("archive {}: {}", homePath, archive_error_string(a.get()));
    }
    HomeArchiver archiver(a.get(), homePath, home.st_uid);
    auto walked = archiver.directory(homeFd, "");
    if (!walked) {
        // Marked failed, libarchive frees the archive without writing its end.
        archive_write_fail(a.get());
        return walked;
    }
    // Closing writes the archive's end and what the compressor still holds, so the sink can refuse
    // here even after a complete walk.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        Error closing(fmt::format("archive {}: {}", homePath, archive_error_string(a.get())));
        archive_write_fail(a.get());
        return std::unexpected(closing);
    }
    return {};
}

}  // namespace tamrel::sitetools
