/*
 * Runs each change a customer can ask for (write, mkdir, rename, delete, chmod) against real files
 * and checks both the answer and what is left on disk. The cases pair a change that works with
 * paths that leave the home through a symlink or a hard link, and then look at the file outside to
 * see that a refusal came before any damage. The tests rely on running as root: they expect new
 * entries to be handed to another uid, and untouched ones to still belong to uid 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "sitetools/files/path_changes.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace {

namespace stdfs = std::filesystem;

// Ownership is set and compared by number, so no account with these ids has to exist.
constexpr uid_t customerUid = 4242;
constexpr gid_t customerGid = 4343;

// A customer's home in a scratch directory, with a file of root's outside it.
struct Home {
    // The order of these members matters: home and secret are both initialised from root. The home
    // directory itself is made afterwards, in the constructor body.
    test::TempDir root;
    std::string home = root / "shop";
    std::string secret = root.write("secret", "root only");

    Home() { stdfs::create_directories(home); }

    CustomerPath at(const std::string& relative) const {
        return CustomerPath{.account = {.name = "shop", .uid = customerUid, .gid = customerGid},
                            .home = home,
                            .absolute = relative.empty() ? home : home + "/" + relative,
                            .relative = relative};
    }
    // Files written here belong to the user running the test, not to the customer, so a customer
    // uid found later was set by the code under test.
    std::string write(const std::string& relative, std::string_view content) const {
        return root.write("shop/" + relative, content);
    }
    void link(const std::string& target, const std::string& relative) const {
        stdfs::create_symlink(target, home + "/" + relative);
    }
};

struct stat statOf(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself, not its target. On failure the zeroed record is still
    // returned, and since its uid 0 could pass for root's, the expectation here is what reports
    // the missing path.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

void expectRefused(const Outcome<>& outcome, int status, std::string_view error,
                   std::string_view message) {
    // An ASSERT in a helper leaves only the helper; the calling test goes on with its next check.
    ASSERT_FALSE(outcome) << error;
    EXPECT_EQ(outcome.error().status, status) << error;
    EXPECT_EQ(outcome.error().error, error);
    EXPECT_EQ(outcome.error().message, message) << error;
}

constexpr std::string_view outside = "path outside customer directory";

TEST(FileManagerWrite, WritesWholeFilesAndHandsThemOver) {
    Home h;
    ASSERT_TRUE(writeCustomerFile(h.at("index.html"), "<p>hi</p>"));
    EXPECT_EQ(test::fileText(h.home + "/index.html"), "<p>hi</p>");
    EXPECT_EQ(statOf(h.home + "/index.html").st_uid, customerUid);
    EXPECT_EQ(statOf(h.home + "/index.html").st_gid, customerGid);

    // An existing file is truncated and keeps its mode.
    std::string old = h.write("old.txt", "a much longer text than the new one");
    ::chmod(old.c_str(), 0600);
    // The new text is shorter on purpose: without truncation the file would keep the tail of the
    // old one after "short".
    ASSERT_TRUE(writeCustomerFile(h.at("old.txt"), "short"));
    EXPECT_EQ(test::fileText(old), "short");
    // The mask drops the file type bits of st_mode and keeps the permissions with setuid, setgid
    // and sticky.
    EXPECT_EQ(statOf(old).st_mode & 07777, 0600u);
}

TEST(FileManagerWrite, RefusesWhatLeadsOutOfTheHomeOrIsNoFile) {
    Home h;
    h.link(h.root.path(), "up");
    h.link(h.secret, "secret-link");
    stdfs::create_hard_link(h.secret, h.home + "/secret-hard");
    stdfs::create_directories(h.home + "/dir");

    expectRefused(writeCustomerFile(h.at("up/secret"), "x"), 403, outside, "Forbidden");
    expectRefused(writeCustomerFile(h.at("secret-link"), "x"), 403, outside, "Forbidden");
    expectRefused(writeCustomerFile(h.at("secret-hard"), "x"), 403, outside, "Forbidden");
    // A missing parent is refused as a listing of it is.
    auto missing = writeCustomerFile(h.at("nope/a.txt"), "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 404);
    EXPECT_EQ(missing.error().message, "Not Found");
    auto directory = writeCustomerFile(h.at("dir"), "x");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().status, 500);
    // A status alone would not show a file that was opened with truncation first and refused
    // afterwards; the content does.
    EXPECT_EQ(test::fileText(h.secret), "root only");
}

TEST(FileManagerMkdir, MakesParentsAndHandsOverWhatItMadeAndAskedFor) {
    Home h;
    stdfs::create_directories(h.home + "/kept");
    ASSERT_TRUE(makeCustomerDirectory(h.at("kept/a/b")));
    // kept was there before and was merely passed through, so it stays root's; a was missing, so
    // it is handed over like the requested b.
    EXPECT_EQ(statOf(h.home + "/kept").st_uid, 0u);
    EXPECT_EQ(statOf(h.home + "/kept/a").st_uid, customerUid);
    EXPECT_EQ(statOf(h.home + "/kept/a/b").st_uid, customerUid);
    EXPECT_TRUE(S_ISDIR(statOf(h.home + "/kept/a/b").st_mode));

    // An existing directory is no failure and becomes the customer's; the home stays as it is.
    ASSERT_TRUE(makeCustomerDirectory(h.at("kept")));
    EXPECT_EQ(statOf(h.home + "/kept").st_uid, customerUid);
    ASSERT_TRUE(makeCustomerDirectory(h.at("")));
    EXPECT_EQ(statOf(h.home).st_uid, 0u);
}

TEST(FileManagerMkdir, RefusesLinksAndFilesOnTheWay) {
    Home h;
    h.link(h.root.path(), "up");
    h.write("file", "x");
    expectRefused(makeCustomerDirectory(h.at("up/made")), 403, outside, "Forbidden");
    // The refusal has to come before the mkdir, or the directory would already exist outside the
    // home.
    EXPECT_FALSE(stdfs::exists(h.root / "made"));
    auto file = makeCustomerDirectory(h.at("file/sub"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().status, 500);
}

TEST(FileManagerRename, RenamesTheEntryItself) {
    Home h;
    h.write("a.txt", "a");
    h.link(h.secret, "link");
    ASSERT_TRUE(renameCustomerEntry(h.at("a.txt"), h.at("b.txt")));
    EXPECT_EQ(test::fileText(h.home + "/b.txt"), "a");
    EXPECT_FALSE(stdfs::exists(h.home + "/a.txt"));
    // The link points outside the home, yet renaming it is allowed, because a rename changes the
    // name of the entry and does not touch the target.
    ASSERT_TRUE(renameCustomerEntry(h.at("link"), h.at("moved-link")));
    EXPECT_TRUE(stdfs::is_symlink(h.home + "/moved-link"));
    EXPECT_EQ(test::fileText(h.secret), "root only");
}

TEST(FileManagerRename, RefusesTheHomeLinksOnTheWayAndFailedRenames) {
    Home h;
    h.write("a.txt", "a");
    h.link(h.root.path(), "up");
    const std::string root = "cannot rename the site root directory";
    expectRefused(renameCustomerEntry(h.at(""), h.at("x")), 403, root, "Forbidden");
    expectRefused(renameCustomerEntry(h.at("a.txt"), h.at("")), 403, root, "Forbidden");
    // Either end can be at fault, so the text starts with the one that was refused.
    expectRefused(renameCustomerEntry(h.at("up/secret"), h.at("x")), 403,
                  "source: path outside customer directory", "Forbidden");
    expectRefused(renameCustomerEntry(h.at("a.txt"), h.at("up/stolen")), 403,
                  "destination: path outside customer directory", "Forbidden");
    EXPECT_FALSE(stdfs::exists(h.root / "stolen"));
    auto missing = renameCustomerEntry(h.at("nope"), h.at("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 500);
    // The paths in the failure are absolute, source first, with one space between them.
    EXPECT_NE(missing.error().error.find(h.home + "/nope " + h.home + "/x"), std::string::npos)
        << missing.error().error;
}

TEST(FileManagerDelete, RemovesTreesAndLinksButNeverTheirTargets) {
    Home h;
    h.write("tree/a/b.txt", "b");
    h.link(h.root.path(), "up");
    ASSERT_TRUE(deleteCustomerEntry(h.at("tree")));
    EXPECT_FALSE(stdfs::exists(h.home + "/tree"));
    // up points to the directory that holds both the home and secret, so a removal that followed
    // it would take everything with it.
    ASSERT_TRUE(deleteCustomerEntry(h.at("up")));
    // is_symlink looks at the link itself, whereas exists would follow it and also say no for a
    // link left dangling.
    EXPECT_FALSE(stdfs::is_symlink(h.home + "/up"));
    EXPECT_TRUE(stdfs::exists(h.secret));
    // Nothing there, or no way to it, is no failure.
    EXPECT_TRUE(deleteCustomerEntry(h.at("gone")));
    EXPECT_TRUE(deleteCustomerEntry(h.at("gone/deeper")));
}

TEST(FileManagerDelete, RefusesTheHomeAndLinksOnTheWay) {
    Home h;
    h.link(h.root.path(), "up");
    expectRefused(deleteCustomerEntry(h.at("")), 403, "cannot delete the site root directory",
                  "Forbidden");
    expectRefused(deleteCustomerEntry(h.at("up/secret")), 403, outside, "Forbidden");
    EXPECT_TRUE(stdfs::exists(h.secret));
    EXPECT_TRUE(stdfs::exists(h.home));
}

TEST(FileManagerChmod, SetsTheBitsOfCustomerEntriesOnly) {
    Home h;
    std::string file = h.write("run.sh", "x");
    ASSERT_TRUE(setCustomerMode(h.at("run.sh"), 0750));
    EXPECT_EQ(statOf(file).st_mode & 07777, 0750u);

    h.link(h.secret, "link");
    stdfs::create_hard_link(h.secret, h.home + "/hard");
    ::chmod(h.secret.c_str(), 0600);
    // Through either name a chmod would land on the inode of secret, so the mode is first set to
    // 0600 and must still be that afterwards.
    expectRefused(setCustomerMode(h.at("link"), 0777), 403, outside, "Forbidden");
    expectRefused(setCustomerMode(h.at("hard"), 0777), 403, outside, "Forbidden");
    EXPECT_EQ(statOf(h.secret).st_mode & 07777, 0600u);
    auto missing = setCustomerMode(h.at("nope"), 0644);
    ASSERT_FALSE(missing);
    // A missing entry is a 500 here, unlike the 404 a write gives for a missing parent.
    EXPECT_EQ(missing.error().status, 500);
}

}  // namespace
}  // namespace tamrel::sitetools
