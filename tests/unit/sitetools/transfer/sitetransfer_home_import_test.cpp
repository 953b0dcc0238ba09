// An import into a scratch customer's home with a made-up account: the files written with the
// customer's rights, the home handed back to the customer and the web group (its old logs
// directory left root's), what a stop half-way or before anything was written hands back, and
// the answer's keys.
#include "sitetools/transfer/home_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "core/fs/unique_fd.hpp"
#include "support/stdout_capture.hpp"
#include "support/tar_gz.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace home_import_test {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

constexpr uid_t customerUid = 4242;
constexpr gid_t customerGid = 4343;
constexpr gid_t webGid = 3333;

struct Owned {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owned&) const = default;
};

Owned ownedOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// A home as site creation leaves it before the hand-back, with a logs directory of the earlier
// layout that stays root's.
class HomeImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        oldMask_ = ::umask(022);
        stdfs::create_directories(home + "/logs");
        ASSERT_EQ(::chown(home.c_str(), customerUid, customerGid), 0);
        ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    }
    void TearDown() override { ::umask(oldMask_); }

    ImportOutcome import(const std::string& bytes, uid_t uid = customerUid,
                         std::optional<gid_t> web = webGid) {
        std::string file = root.write("upload.tar.gz", bytes);
        fs::UniqueFd archive(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        fs::UniqueFd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return importHome({.archiveFd = archive.get(),
                           .homeFd = dir.get(),
                           .homePath = home,
                           .owner = {.name = "shop", .uid = uid, .gid = customerGid, .home = home},
                           .webGroup = web,
                           .bounds = {.maxBytes = UINT64_MAX,
                                      .deadline = std::chrono::steady_clock::time_point::max()}});
    }

    test::TempDir root;
    std::string home = root / "shop";

  private:
    mode_t oldMask_ = 022;
};

TEST_F(HomeImportTest, WritesAsTheCustomerAndHandsTheHomeBack) {
    ImportOutcome outcome = import(
        test::tarGz({test::tarDir("public_html/"), test::tarFile("public_html/index.php", "hi"),
                     test::tarFile("notes.txt", "n", 0600)}));
    ASSERT_FALSE(outcome.failure) << outcome.failure->error;
    EXPECT_EQ(outcome.files, 2u);
    EXPECT_EQ(fs::readFile(home + "/public_html/index.php").value_or("?"), "hi");
    EXPECT_EQ(ownedOf(home), (Owned{customerUid, webGid, 0710}));
    EXPECT_EQ(ownedOf(home + "/public_html"), (Owned{customerUid, webGid, 0755}));
    EXPECT_EQ(ownedOf(home + "/public_html/index.php"), (Owned{customerUid, webGid, 0644}));
    EXPECT_EQ(ownedOf(home + "/notes.txt"), (Owned{customerUid, webGid, 0600}));
    EXPECT_EQ(ownedOf(home + "/logs"), (Owned{0, 0, 0755}));

    EXPECT_EQ(toJson(ImportedFiles{.files = outcome.files}).dump(), R"({"files":2})");
}

// What was written before a stop is handed back; a stop before anything was written, or rights
// that cannot be taken, leave the home as it was.
TEST_F(HomeImportTest, HandsBackOnlyWhenSomethingWasWritten) {
    stdfs::create_directory(root / "outside");
    stdfs::create_directory_symlink(root / "outside", home + "/wp-content");
    ImportOutcome halfWay = import(
        test::tarGz({test::tarFile("a.php", "a"), test::tarFile("wp-content/plugins/x.php", "x")}));
    ASSERT_TRUE(halfWay.failure);
    EXPECT_TRUE(halfWay.changed);
    EXPECT_EQ(ownedOf(home + "/a.php"), (Owned{customerUid, webGid, 0644}));
    EXPECT_EQ(ownedOf(home), (Owned{customerUid, webGid, 0710}));
    EXPECT_FALSE(stdfs::exists(root / "outside/plugins"));

    ASSERT_EQ(::chown(home.c_str(), customerUid, customerGid), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ImportOutcome broken = import("not an archive");
    ASSERT_TRUE(broken.failure);
    EXPECT_FALSE(broken.changed);
    EXPECT_EQ(ownedOf(home), (Owned{customerUid, customerGid, 0755}));

    ImportOutcome asRoot = import(test::tarGz({test::tarFile("b.php", "b")}), 0);
    ASSERT_TRUE(asRoot.failure);
    EXPECT_EQ(asRoot.failure->status, 500);
    EXPECT_THAT(asRoot.failure->error, HasSubstr("act as uid 0"));
    EXPECT_EQ(asRoot.failure->message, "Import fehlgeschlagen");
    EXPECT_FALSE(stdfs::exists(home + "/b.php"));
    EXPECT_EQ(ownedOf(home), (Owned{customerUid, customerGid, 0755}));
}

// Without the web group the import still answers its files; the ownership is left as written,
// with a warning, and the home is still narrowed.
TEST_F(HomeImportTest, AHostWithoutTheWebGroupOnlyWarns) {
    test::StdoutCapture log;
    ImportOutcome outcome =
        import(test::tarGz({test::tarFile("a.php", "a")}), customerUid, std::nullopt);
    log.restore();
    ASSERT_FALSE(outcome.failure) << outcome.failure->error;
    EXPECT_EQ(outcome.files, 1u);
    EXPECT_THAT(log.text(), HasSubstr("chown after import failed"));
    EXPECT_THAT(log.text(),
                HasSubstr("chown -R shop:www-data " + home + ": unknown group www-data"));
    EXPECT_EQ(ownedOf(home + "/a.php"), (Owned{customerUid, customerGid, 0644}));
    EXPECT_EQ(ownedOf(home), (Owned{customerUid, customerGid, 0710}));
}

}  // namespace home_import_test
}  // namespace tamrel::sitetools
