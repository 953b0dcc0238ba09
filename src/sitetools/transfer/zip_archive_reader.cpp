/*
 * Unpacks a ZIP archive below a directory in two passes over the same descriptor. extractZIP first
 * reads just the headers to collect the names, from which detectZIPPrefix finds a top folder
 * shared by all of them. It then opens the archive again and lets ZipUnpacker write the members
 * without that folder. The first error ends the run, and files finished before it are not removed
 * here.
 */
#include "sitetools/transfer/zip_archive_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>

#include "core/fs/clean_path.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_beneath.hpp"

namespace tamrel::sitetools {

namespace {

struct ZipReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ZipPtr = std::unique_ptr<archive, ZipReadFree>;

// libarchive returns null when it has recorded no error, and a std::string must not be built from
// null.
std::string zipErrorText(archive* a) {
    const char* why = archive_error_string(a);
    return why != nullptr ? why : "unexpected end of archive";
}

Result<ZipPtr> openZip(int archiveFd) {
    ZipPtr a(archive_read_new());
    archive_read_support_format_zip(a.get());
    // The rewind matters for the second pass, since the first one has moved the offset. libarchive
    // does not close a descriptor opened this way, so it stays the caller's.
    if (::lseek(archiveFd, 0, SEEK_SET) != 0 ||
        archive_read_open_fd(a.get(), archiveFd, 64 << 10) != ARCHIVE_OK) {
        return fail("open zip: " + zipErrorText(a.get()));
    }
    return a;
}

// A name libarchive cannot give becomes "", which `member` skips and which makes detectZIPPrefix
// find no common folder.
std::string entryName(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    return raw != nullptr ? raw : "";
}

Result<std::vector<std::string>> entryNames(int archiveFd) {
    auto a = openZip(archiveFd);
    if (!a) return std::unexpected(a.error());
    std::vector<std::string> names;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(a->get(), &entry);
        if (r == ARCHIVE_EOF) return names;
        // ARCHIVE_WARN still delivers a usable header; only the lower, more serious codes stop the
        // reading.
        if (r < ARCHIVE_WARN) return fail("open zip: " + zipErrorText(a->get()));
        names.push_back(entryName(entry));
    }
}

// Borrows what it is given: the archive, the descriptor and, by reference, the path and the
// limits, which must outlive it.
class ZipUnpacker {
  public:
    ZipUnpacker(archive* a, int destFd, const std::string& destPath, const ZipExtractLimits& limits)
        : a_(a), destFd_(destFd), destPath_(destPath), limits_(limits) {}

    Result<std::size_t> run(const std::string& prefix) {
        for (;;) {
            if (limits_.stop.stop_requested()) return fail("extraction cancelled");
            archive_entry* entry = nullptr;
            int r = archive_read_next_header(a_, &entry);
            if (r == ARCHIVE_EOF) return files_;
            if (r < ARCHIVE_WARN) return fail("open zip: " + zipErrorText(a_));
            if (auto done = member(entry, prefix); !done) return std::unexpected(done.error());
        }
    }

  private:
    // With the prefix "site/", "site/css/a.css" is written as "css/a.css", while "site/" itself
    // becomes empty and is skipped.
    Result<void> member(archive_entry* entry, const std::string& prefix) {
        const std::string stored = entryName(entry);
        std::string_view name = stored;
        if (!prefix.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
        if (name.empty()) return {};
        std::string cleaned = fs::cleanPath(name);
        // Tested on the cleaned name, where a climb can only stand in front: "a/../../b" becomes
        // "../b" and is refused, "a/../b" is just "b".
        if (cleaned.starts_with("..")) return fail("zip entry escapes destination: " + stored);
        while (cleaned.starts_with('/')) cleaned.erase(0, 1);
        // Leading slashes are gone by now, so "/etc/x" lands at "etc/x" below the destination; "/"
        // and "." name the destination itself and need no work.
        if (cleaned.empty() || cleaned == ".") return {};
        const std::string target = destPath_ + "/" + cleaned;

        auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            auto made = fs::makeDirsAt(destFd_, cleaned, 0755, std::nullopt, destPath_);
            if (!made) return failf("mkdir {}: {}", target, made.error().text());
            return {};
        }
        // Links and other special members are passed over without an error and are not counted.
        if (type != AE_IFREG) return {};
        size_t slash = cleaned.rfind('/');
        std::string parentName = slash == std::string::npos ? "" : cleaned.substr(0, slash);
        std::string leaf = slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
        // An archive may list a file without its directories, so the parents are made here as
        // well.
        auto parent = fs::makeDirsAt(destFd_, parentName, 0755, std::nullopt, destPath_);
        if (!parent) return failf("mkdir parent {}: {}", target, parent.error().text());

        auto written = fs::writeFileAt(
            parent->get(), leaf,
            [&](int fd, const std::string&) { return copyEntry(fd, stored, target); },
            {.mode = 0644}, slash == std::string::npos ? destPath_ : destPath_ + "/" + parentName);
        // The writer's failures and the copy's own already name the file.
        if (!written) return std::unexpected(written.error());
        ++files_;
        return {};
    }

    Result<void> copyEntry(int fd, const std::string& stored, const std::string& target) {
        std::uint64_t entryBytes = 0;
        char buffer[64 << 10];
        for (;;) {
            if (limits_.stop.stop_requested()) return fail("extraction cancelled");
            la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
            if (n == 0) return {};
            if (n < 0) return failf("open zip entry {}: {}", stored, zipErrorText(a_));
            auto size = static_cast<std::uint64_t>(n);
            // Written as a subtraction so that it cannot wrap: `entryBytes` never exceeds the
            // limit. With 100 allowed and 90 taken, a block of 10 passes and one of 11 fails. The
            // count comes from the unpacked data, not from the size in the header, and a block is
            // refused before it is written.
            if (size > limits_.maxEntryBytes - entryBytes) {
                return failf("extract {}: entry holds more than {} bytes", target,
                             limits_.maxEntryBytes);
            }
            // This count runs on across members, so many small files meet it too.
            if (size > limits_.maxTotalBytes - totalBytes_) {
                return failf("extract {}: archive unpacks to more than {} bytes", target,
                             limits_.maxTotalBytes);
            }
            entryBytes += size;
            totalBytes_ += size;
            if (auto ok = fs::writeAll(fd, {buffer, static_cast<size_t>(n)}, target); !ok) {
                return failf("extract {}: {}", target, ok.error().text());
            }
        }
    }

    archive* a_;
    int destFd_;
    const std::string& destPath_;
    const ZipExtractLimits& limits_;
    std::uint64_t totalBytes_ = 0;
    std::size_t files_ = 0;
};

}  // namespace

// The first name proposes the folder and the others must confirm it: {"site/", "site/a"} gives
// "site/", but a "readme.txt" beside them gives "".
std::string detectZIPPrefix(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    size_t slash = names.front().find('/');
    if (slash == std::string::npos) return {};
    std::string prefix = names.front().substr(0, slash + 1);
    for (const std::string& name : names) {
        if (!name.starts_with(prefix)) return {};
    }
    return prefix;
}

Result<std::size_t> extractZIP(int archiveFd, int destFd, const std::string& destPath,
                               const ZipExtractLimits& limits) {
    auto names = entryNames(archiveFd);
    if (!names) return std::unexpected(names.error());
    auto a = openZip(archiveFd);
    if (!a) return std::unexpected(a.error());
    return ZipUnpacker(a->get(), destFd, destPath, limits).run(detectZIPPrefix(*names));
}

}  // namespace tamrel::sitetools
