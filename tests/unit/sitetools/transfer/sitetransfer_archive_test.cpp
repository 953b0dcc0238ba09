// The home archive as the export writes it and the import reads it, on trees in a temporary
// directory: what goes in, in which order, what the import refuses, and that a stopped walk
// leaves an archive no reader takes for whole.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "sitetools/transfer/home_archive_reader.hpp"
#include "sitetools/transfer/home_archive_writer.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

namespace stdfs = std::filesystem;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

fs::UniqueFd openDir(const std::string& path) {
    return fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// One archive member as libarchive reports it. `mode` carries the file type bits as well as the
// permissions, so a test can compare it whole with S_IFREG | 0640 or mask it with S_IFMT to look
// at the type alone.
struct Entry {
    std::string name;
    mode_t mode;
    std::string content;  // a file's bytes, a link's target
    time_t mtime;
};

// Reads an archive whole; `complete` tells whether it reached its end without an error.
std::vector<Entry> readArchive(const std::string& bytes, bool* complete = nullptr) {
    std::vector<Entry> entries;
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    archive_read_open_memory(a, bytes.data(), bytes.size());
    archive_entry* e = nullptr;
    int r = ARCHIVE_OK;
    // `r` outlives the loop: ARCHIVE_EOF is the one result that counts as a regular end, so a
    // warning or a fatal error on a header ends the reading as incomplete too.
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
        Entry entry{archive_entry_pathname(e), archive_entry_mode(e), "", archive_entry_mtime(e)};
        if (archive_entry_symlink(e) != nullptr) entry.content = archive_entry_symlink(e);
        char buf[4096];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) entry.content.append(buf, n);
        // A negative count means the data broke off. Overwriting `r`, which still holds ARCHIVE_OK
        // from the header, is what makes `complete` false, and leaving before push_back keeps the
        // half-read member out of the result.
        if (n < 0) {
            r = ARCHIVE_FATAL;
            break;
        }
        entries.push_back(entry);
    }
    if (complete != nullptr) *complete = r == ARCHIVE_EOF;
    archive_read_free(a);
    return entries;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries) names.push_back(e.name);
    return names;
}

// The sink returns true after each piece to keep the walk going. When the writer fails, the bytes
// gathered so far are dropped and just the error comes back, so a test that wants to look at a
// partial archive has to call writeHomeArchive itself.
Result<std::string> exportTree(const std::string& home) {
    std::string out;
    auto dir = openDir(home);
    auto ok = writeHomeArchive(dir.get(), home, [&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
}

const ImportBounds unbounded{.maxBytes = UINT64_MAX,
                             .deadline = std::chrono::steady_clock::time_point::max()};

// The upload goes into a temporary directory of its own, apart from `home`; otherwise the tests
// that expect the home to stay empty would find the archive itself there. `spool` is declared
// before the handles and so outlives them.
ImportOutcome importBytes(const std::string& bytes, const std::string& home,
                          const ImportBounds& bounds = unbounded) {
    TempDir spool;
    std::string file = spool.write("upload", bytes);
    fs::UniqueFd archiveFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    auto dir = openDir(home);
    return readHomeArchive(archiveFd.get(), dir.get(), home, ::geteuid(), bounds);
}

std::string errorOf(const ImportOutcome& outcome) {
    return outcome.failure ? outcome.failure->error : "";
}

// The tests compare exact permissions such as 0644 and 0750, and the umask takes bits away from
// newly created files and directories. It is fixed at 022 to make those results independent of the
// caller's environment, and put back afterwards because it belongs to the whole process.
class HomeArchive : public ::testing::Test {
  protected:
    void SetUp() override { oldMask_ = ::umask(022); }
    void TearDown() override { ::umask(oldMask_); }

  private:
    mode_t oldMask_ = 022;
};

TEST_F(HomeArchive, ExportListsTheHomeInOrderWithoutLogsAndWithLinksAsLinks) {
    TempDir home;
    home.write("public_html/index.php", "<?php echo 1;");
    home.write("public_html/logs/x", "kept out");
    home.write("logs/access.log", "kept out");
    home.write(".env", "A=1");
    home.write("a/b/c.txt", "deep");
    ::chmod((home / "a/b/c.txt").c_str(), 0640);
    stdfs::create_symlink("public_html", home / "current");
    ::mkfifo((home / "pipe").c_str(), 0600);
    // The fraction is one nanosecond short of the next second: the archived time must be cut to
    // 1700000000, where rounding would give 1700000001.
    struct timespec times[2] = {{1700000000, 999999999}, {1700000000, 999999999}};
    ::utimensat(AT_FDCWD, (home / ".env").c_str(), times, 0);

    auto bytes = exportTree(home.path());
    ASSERT_TRUE(bytes) << bytes.error().text();
    bool complete = false;
    std::vector<Entry> entries = readArchive(*bytes, &complete);
    EXPECT_TRUE(complete);
    // Names come in byte order at each level, with a directory ahead of its contents and marked by
    // a trailing slash. The checks below index into this list: 3 is a/b/c.txt, 4 the link, 5 the
    // pipe and 7 index.php.
    EXPECT_THAT(namesOf(entries), ElementsAre(".env", "a/", "a/b/", "a/b/c.txt", "current", "pipe",
                                              "public_html/", "public_html/index.php"));
    EXPECT_EQ(entries[0].content, "A=1");
    EXPECT_EQ(entries[0].mtime, 1700000000);
    EXPECT_EQ(entries[3].mode, S_IFREG | 0640);
    EXPECT_EQ(entries[4].mode & S_IFMT, S_IFLNK);
    EXPECT_EQ(entries[4].content, "public_html");
    EXPECT_EQ(entries[5].mode & S_IFMT, S_IFIFO);
    EXPECT_EQ(entries[7].content, "<?php echo 1;");
}

TEST_F(HomeArchive, AStoppedExportLeavesAnArchiveNoReaderTakesForWhole) {
    TempDir home;
    // Enough content before the socket that compressed bytes have gone out when the walk stops.
    std::string big;
    // The lines are the multiples 0, 7919, 15838 and so on up to 1 MiB; their changing digits keep
    // gzip from shrinking the file to almost nothing, as it would a run of one character.
    for (int i = 0; big.size() < (1 << 20); ++i) big += std::to_string(i * 7919) + "\n";
    home.write("a.bin", big);
    home.write("b/c.txt", "ok");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{.sun_family = AF_UNIX};
    std::string sockPath = home / "b/d.sock";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    // Binding creates the socket's node in the tree, which the walk meets after b/c.txt and cannot
    // archive. e.txt sorts behind it, so the walk has an entry left when it stops.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    home.write("e.txt", "after the socket");

    std::string out;
    auto dir = openDir(home.path());
    auto ok = writeHomeArchive(dir.get(), home.path(), [&out](std::string_view piece) {
        out.append(piece);
        return true;
    });
    ::close(sock);
    ASSERT_FALSE(ok);
    EXPECT_THAT(ok.error().text(), HasSubstr("d.sock"));
    ASSERT_FALSE(out.empty());
    bool complete = true;
    readArchive(out, &complete);
    EXPECT_FALSE(complete);

    // A client that hangs up stops the walk as well.
    auto refused = writeHomeArchive(dir.get(), home.path(), [](std::string_view) { return false; });
    EXPECT_FALSE(refused);
}

TEST_F(HomeArchive, ImportOfAnExportGivesTheSameTree) {
    TempDir from, to;
    from.write("public_html/index.php", "<?php echo 1;");
    from.write("public_html/sub/deeper/x.txt", "x");
    from.write("logs/access.log", "kept out");
    ::chmod((from / "public_html/sub").c_str(), 0750);
    stdfs::create_symlink("/etc/passwd", from / "public_html/link");
    auto bytes = exportTree(from.path());
    ASSERT_TRUE(bytes);

    ImportOutcome outcome = importBytes(*bytes, to.path());
    ASSERT_FALSE(outcome.failure) << errorOf(outcome);
    // Regular files alone are counted: index.php and x.txt, not the directories or the skipped
    // link.
    EXPECT_EQ(outcome.files, 2u);
    EXPECT_EQ(fs::readFile(to / "public_html/index.php").value_or(""), "<?php echo 1;");
    EXPECT_EQ(fs::readFile(to / "public_html/sub/deeper/x.txt").value_or(""), "x");
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(to / "public_html/link")));
    EXPECT_FALSE(stdfs::exists(to / "logs"));
    EXPECT_EQ(stdfs::status(to / "public_html/sub").permissions(), stdfs::perms(0750));
}

TEST_F(HomeArchive, ImportRefusesNamesThatClimbOutAndWritesNothingForThem) {
    // `a/../../x` goes one step down and two up, so it cleans to `../x`. `..cache` would stay
    // inside the home, yet is refused as well: two leading dots are enough.
    for (const char* name :
         {"../x", "/etc/passwd-import", "a/../../x", "..cache", "..", "../../../../tmp/escaped"}) {
        TempDir home;
        ImportOutcome outcome =
            importBytes(test::tarGz({test::tarFile(name, "evil")}), home.path());
        ASSERT_TRUE(outcome.failure) << name;
        EXPECT_EQ(outcome.failure->status, 400) << name;
        EXPECT_EQ(outcome.failure->error, "path traversal in archive") << name;
        EXPECT_EQ(outcome.failure->message, "Ungültiger Pfad im Archiv");
        EXPECT_TRUE(stdfs::is_empty(home.path())) << name;
        EXPECT_FALSE(outcome.changed);
    }
    EXPECT_FALSE(stdfs::exists("/etc/passwd-import"));
}

// An archive past its bounds is refused before anything is written, even the entries that
// would still have fitted.
TEST_F(HomeArchive, ImportBeyondItsBoundsWritesNothing) {
    std::stop_source stopped;
    stopped.request_stop();
    // Used as a deadline, this moment has already been reached when the import checks it, because
    // a steady clock does not go back. The other cases get an hour, so that each case can trip
    // over a single bound.
    auto now = std::chrono::steady_clock::now();
    struct Case {
        const char* name;
        ImportBounds bounds;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {"content",
         {.maxBytes = 10, .deadline = now + std::chrono::hours(1)},
         413,
         "archive too large: its files hold more than 10 bytes"},
        {"time", {.maxBytes = UINT64_MAX, .deadline = now}, 504, "import timed out"},
        {"stop",
         {.maxBytes = UINT64_MAX,
          .deadline = now + std::chrono::hours(1),
          .stop = stopped.get_token()},
         503,
         "import cancelled"},
    };
    // The contents are 5 and 6 bytes, 11 together. A limit of 10 has room for `a` but not for
    // both, and the home must still stay empty, so the total has to be known before the first
    // write. A limit of 11, tried at the end, is exactly met and passes.
    std::string bytes = test::tarGz({test::tarFile("a", "first"), test::tarFile("b/c", "second")});
    for (const Case& c : cases) {
        TempDir home;
        ImportOutcome outcome = importBytes(bytes, home.path(), c.bounds);
        ASSERT_TRUE(outcome.failure) << c.name;
        EXPECT_EQ(outcome.failure->status, c.status) << c.name;
        EXPECT_EQ(outcome.failure->error, c.error) << c.name;
        EXPECT_TRUE(stdfs::is_empty(home.path())) << c.name;
    }
    TempDir home;
    EXPECT_FALSE(
        importBytes(bytes, home.path(), {.maxBytes = 11, .deadline = now + std::chrono::hours(1)})
            .failure);
}

TEST_F(HomeArchive, ImportCleansNamesMasksModesAndSkipsLinks) {
    TempDir home;
    home.write("keep.txt", "old");
    ::chmod((home / "keep.txt").c_str(), 0600);
    // `a/../b` becomes plain `b` and no directory `a` is made on the way. run.sh loses its setuid
    // and execute bits, 04755 to 0644. keep.txt gets new content but keeps the 0600 of the
    // existing file instead of the archive's 0644.
    ImportOutcome outcome =
        importBytes(test::tarGz({test::tarFile("a/../b", "b"),
                                 test::tarFile("run.sh", "#!/bin/sh", 04755),
                                 test::tarFile("keep.txt", "new", 0644),
                                 test::tarLink("ln", "/etc/passwd"),
                                 test::tarHardLink("hard", "/etc/passwd"),
                                 {"private/", test::TarMember::Kind::dir, "", 0700}}),
                    home.path());
    ASSERT_FALSE(outcome.failure) << errorOf(outcome);
    EXPECT_EQ(outcome.files, 3u);
    EXPECT_EQ(fs::readFile(home / "b").value_or(""), "b");
    EXPECT_FALSE(stdfs::exists(home / "a"));
    EXPECT_EQ(stdfs::status(home / "run.sh").permissions(), stdfs::perms(0644));
    EXPECT_EQ(fs::readFile(home / "keep.txt").value_or(""), "new");
    EXPECT_EQ(stdfs::status(home / "keep.txt").permissions(), stdfs::perms(0600));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(home / "ln")));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(home / "hard")));
    EXPECT_EQ(stdfs::status(home / "private").permissions(), stdfs::perms(0700));

    // An archive from which nothing can be taken is still a success, with zero files, not a broken
    // upload.
    TempDir onlyLink;
    outcome = importBytes(test::tarGz({test::tarLink("x", "/etc")}), onlyLink.path());
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.files, 0u);
    EXPECT_TRUE(stdfs::is_empty(onlyLink.path()));
}

TEST_F(HomeArchive, ImportNeverWritesThroughALinkInTheHome) {
    TempDir home, outside;
    std::string canary = outside.write("index.php", "canary");
    stdfs::create_symlink(outside.path(), home / "public_html");
    stdfs::create_symlink(canary, home / "direct.php");
    stdfs::create_directory(home / "inner");
    // This link stays within the home and is refused like the others: what counts is that the path
    // passes through a link, not where it leads.
    stdfs::create_symlink("../inner", home / "inner-link");
    for (const char* name :
         {"public_html/index.php", "public_html/new/x", "direct.php", "inner-link/x"}) {
        ImportOutcome outcome =
            importBytes(test::tarGz({test::tarFile(name, "evil")}), home.path());
        EXPECT_EQ(errorOf(outcome), "path traversal in archive") << name;
    }
    ImportOutcome dir = importBytes(test::tarGz({test::tarDir("public_html/made")}), home.path());
    EXPECT_EQ(errorOf(dir), "path traversal in archive");
    EXPECT_EQ(fs::readFile(canary).value_or(""), "canary");
    EXPECT_FALSE(stdfs::exists(outside / "new"));
    EXPECT_FALSE(stdfs::exists(outside / "made"));
    EXPECT_TRUE(stdfs::is_empty(home / "inner"));
}

TEST_F(HomeArchive, ImportAnswersBrokenUploads) {
    TempDir home;
    std::string good = test::tarGz(
        {test::tarFile("a.txt", std::string(100000, 'a')), test::tarFile("b.txt", "b")});

    // A plain tar without gzip.
    std::string plainTar = good;  // replaced below by an uncompressed archive
    {
        std::vector<char> buf(1 << 20);
        size_t used = 0;
        // No compression filter is added, so the writer puts out a bare tar. `used` is read after
        // the close, since closing still writes the end of the archive.
        archive* a = archive_write_new();
        archive_write_set_format_pax_restricted(a);
        archive_write_open_memory(a, buf.data(), buf.size(), &used);
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, "x");
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, 0);
        archive_write_header(a, e);
        archive_entry_free(e);
        archive_write_close(a);
        archive_write_free(a);
        plainTar.assign(buf.data(), used);
    }
    ImportOutcome outcome = importBytes(plainTar, home.path());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->status, 400);
    EXPECT_EQ(outcome.failure->message, "Datei ist kein gültiges gzip-Archiv");

    // Both inputs get past the gzip check above: the first half of a good archive, and the two
    // bytes every gzip file starts with followed by text. They must fail later, as a broken tar
    // rather than as a file that is not gzip.
    for (const std::string& broken :
         {good.substr(0, good.size() / 2), std::string("\x1f\x8b", 2) + "garbage follows"}) {
        outcome = importBytes(broken, home.path());
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(outcome.failure->status, 400);
        EXPECT_THAT(outcome.failure->error, ::testing::StartsWith("tar read: "));
        EXPECT_EQ(outcome.failure->message, "Tar-Archiv fehlerhaft");
    }
}

TEST_F(HomeArchive, ImportReportsWhatCannotBeMade) {
    TempDir home;
    home.write("plain", "a file where a directory should go");
    ImportOutcome outcome =
        importBytes(test::tarGz({test::tarFile("plain/x.txt", "x")}), home.path());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->status, 500);
    // The message carries the path of the file to be written, not that of the parent which could
    // not be made. The status is 500, unlike the 400 for a bad archive, because the archive is
    // sound and the obstacle lies in the home.
    EXPECT_EQ(outcome.failure->error,
              "mkdir parent " + (home / "plain/x.txt") + ": Not a directory");
    EXPECT_EQ(outcome.failure->message, "Verzeichnis konnte nicht erstellt werden");

    outcome = importBytes(test::tarGz({test::tarDir("plain/")}), home.path());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->error, "mkdir " + (home / "plain") + ": Not a directory");

    stdfs::create_directory(home / "dir");
    outcome = importBytes(test::tarGz({test::tarFile("dir", "x")}), home.path());
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->error, "create " + (home / "dir") + ": Is a directory");
    EXPECT_EQ(outcome.failure->message, "Datei konnte nicht erstellt werden");
}

}  // namespace
}  // namespace tamrel::sitetools
