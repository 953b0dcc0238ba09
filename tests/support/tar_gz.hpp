/*
 * Turns a list of described members into the bytes of an archive, in memory, through libarchive.
 * The small builder functions fill in a TarMember for one kind of entry, and packArchive writes
 * the members in list order with their names and link targets as given. Its output buffer has a
 * fixed size per attempt, so an archive that does not fit is built again from the start in a
 * larger one.
 */
#pragma once

// Gzip-compressed tar archives and ZIP archives built member by member, for tests of the
// unpacking.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace tamrel::test {

// One archive entry. `kind` decides how `content` is read; for a directory it is ignored.
struct TarMember {
    enum class Kind { file, dir, symlink, hardlink };
    std::string name;
    Kind kind = Kind::file;
    std::string content{};  // file: the bytes; symlink and hardlink: the target
    int mode = 0644;
};

inline TarMember tarFile(std::string name, std::string content, int mode = 0644) {
    return {std::move(name), TarMember::Kind::file, std::move(content), mode};
}
inline TarMember tarDir(std::string name) {
    return {std::move(name), TarMember::Kind::dir, "", 0755};
}
inline TarMember tarLink(std::string name, std::string target) {
    return {std::move(name), TarMember::Kind::symlink, std::move(target), 0777};
}
// The target is the name of another member, which normally comes earlier in the list so that it
// exists when the link is unpacked.
inline TarMember tarHardLink(std::string name, std::string target) {
    return {std::move(name), TarMember::Kind::hardlink, std::move(target), 0644};
}

enum class ArchiveKind { tarGz, zip };

// The archive's bytes.
inline std::string packArchive(const std::vector<TarMember>& members, ArchiveKind kind) {
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    // A libarchive writer cannot be rewound, so each attempt makes a new one and repeats all
    // members.
    for (;;) {
        archive* a = archive_write_new();
        if (kind == ArchiveKind::zip) {
            archive_write_set_format_zip(a);
        } else {
            // gzip is a filter around the tar stream, while ZIP compresses its entries itself and
            // needs none. Restricted pax adds extended headers just where plain ustar cannot hold
            // a value, such as a very long name.
            archive_write_add_filter_gzip(a);
            archive_write_set_format_pax_restricted(a);
        }
        archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
        for (const TarMember& m : members) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname(e, m.name.c_str());
            archive_entry_set_perm(e, m.mode);
            switch (m.kind) {
                case TarMember::Kind::file:
                    archive_entry_set_filetype(e, AE_IFREG);
                    // The size has to be known before the header is written, since the header
                    // comes ahead of the data.
                    archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
                    break;
                case TarMember::Kind::dir:
                    archive_entry_set_filetype(e, AE_IFDIR);
                    break;
                case TarMember::Kind::symlink:
                    archive_entry_set_filetype(e, AE_IFLNK);
                    archive_entry_set_symlink(e, m.content.c_str());
                    break;
                case TarMember::Kind::hardlink:
                    // In tar a hard link is a file entry that names its target and carries no data
                    // of its own.
                    archive_entry_set_filetype(e, AE_IFREG);
                    archive_entry_set_hardlink(e, m.content.c_str());
                    break;
            }
            archive_write_header(a, e);
            if (m.kind == TarMember::Kind::file)
                archive_write_data(a, m.content.data(), m.content.size());
            archive_entry_free(e);
        }
        // Closing still writes out buffered data, so `used` is final only afterwards. A result
        // other than ARCHIVE_OK is taken as lack of room: the buffer grows from 1 MiB to 4 MiB,
        // then 16 MiB.
        bool fits = archive_write_close(a) == ARCHIVE_OK;
        archive_write_free(a);
        if (fits) return std::string(buffer.data(), used);
        buffer.resize(buffer.size() * 4);
    }
}

inline std::string tarGz(const std::vector<TarMember>& members) {
    return packArchive(members, ArchiveKind::tarGz);
}

inline std::string zipArchive(const std::vector<TarMember>& members) {
    return packArchive(members, ArchiveKind::zip);
}

}  // namespace tamrel::test
