// A stray subdomain directory moved below its customer on a scratch customers base: the moved
// tree's owner and modes, each skip with its answer, the refusals, and the copy across file
// systems under the recording runner.
#include "sitetools/files/stray_subdomain.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace stray_subdomain_test {

namespace stdfs = std::filesystem;

// The ids are used as plain numbers, so they need no account behind them. The table below repeats
// them as 4321 and 4322 in its chown, which has to stay in step.
const host::UserAccount alice{.name = "alice", .uid = 4321, .gid = 4322};

// dirs takes its base from dir, so dir must be declared first. The customer's home is made empty
// and without a subdomains directory, which leaves creating that to the relocation.
struct StrayBase {
    test::TempDir dir;
    // No such group: the moved tree gets the parent's own group.
    StraySubdomainDirs dirs{.customersBase = dir.path(), .webGroup = "no-such-group-here"};
    StrayBase() { stdfs::create_directories(dir / "alice"); }
};

Json answerData(const SubdomainRelocation& relocation) {
    // The answer is one of several record types; the generic lambda picks the toJson overload for
    // whichever is held, so the tests compare plain JSON.
    return std::visit([](const auto& record) { return toJson(record); }, relocation.data);
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(StraySubdomain, MovesTheRootOwnedDirectoryBelowTheParent) {
    StrayBase base;
    base.dir.write("blog/index.html", "hello");
    // The recorder is passed to no call, so it has to exist before the relocation starts for a
    // command to be caught by it.
    exec::RecordingRunner recorder;

    auto moved = relocateStraySubdomain(alice, "blog", base.dirs);
    ASSERT_TRUE(moved) << moved.error().error;
    const std::string target = base.dir / "alice/subdomains/blog";
    EXPECT_EQ(moved->message, "Subdomain-Verzeichnis verschoben");
    EXPECT_EQ(answerData(*moved),
              (Json{{"relocated", true}, {"from", base.dir / "blog"}, {"to", target}}));
    // Source and target share a file system here, so a rename is enough and no cp is run.
    EXPECT_TRUE(recorder.calls().empty());

    EXPECT_FALSE(stdfs::exists(base.dir / "blog"));
    // subdomains did not exist before, so its owner and mode are those the relocation gave it.
    struct stat subdomains = statOf(base.dir / "alice/subdomains");
    EXPECT_EQ(subdomains.st_mode & 07777, 0750u);
    EXPECT_EQ(subdomains.st_uid, alice.uid);
    EXPECT_EQ(subdomains.st_gid, alice.gid);
    struct stat root = statOf(target);
    // The docroot ends at 0710, which lets the group pass through without listing it, while
    // subdomains above it has 0750.
    EXPECT_EQ(root.st_mode & 07777, 0710u);
    EXPECT_EQ(root.st_uid, alice.uid);
    // The page was written by root, so finding the customer's ids on it shows that the handover
    // reaches into the tree and does not stop at its top directory.
    struct stat page = statOf(target + "/index.html");
    EXPECT_EQ(page.st_uid, alice.uid);
    EXPECT_EQ(page.st_gid, alice.gid);
}

TEST(StraySubdomain, SkipsWhatIsNoRootOwnedStrayOrHasAFullTarget) {
    struct Case {
        std::string name;
        std::string label;
        // A plain function pointer is enough because the lambdas capture nothing; the directory
        // comes in as the argument, since each case gets its own.
        void (*prepare)(const test::TempDir&);
        std::string message;
        std::string reason;
    };
    // root serves as the real user because that account exists on a Linux system. The link case
    // points to a real directory, so a check that followed links would take it for a stray one.
    const std::vector<Case> cases = {
        {"real user", "root", [](const test::TempDir& d) { stdfs::create_directories(d / "root"); },
         "übersprungen", "label is a real linux user — left untouched"},
        {"nothing there", "blog", [](const test::TempDir&) {}, "nichts zu tun",
         "no stray top-level directory"},
        {"a file", "blog", [](const test::TempDir& d) { d.write("blog", "x"); }, "nichts zu tun",
         "no stray top-level directory"},
        {"a link to a directory", "blog",
         [](const test::TempDir& d) {
             stdfs::create_directories(d / "elsewhere");
             stdfs::create_directory_symlink(d / "elsewhere", d / "blog");
         },
         "nichts zu tun", "no stray top-level directory"},
        {"a customer's directory", "blog",
         [](const test::TempDir& d) {
             stdfs::create_directories(d / "blog");
             ASSERT_EQ(::chown((d / "blog").c_str(), 4321, 4322), 0);
         },
         "übersprungen", "orphan not root-owned — left untouched"},
        {"a populated target", "blog",
         [](const test::TempDir& d) {
             d.write("blog/new.html", "new");
             // Both sides hold a file: the target has to be non-empty to count as populated, and
             // the source must be a proper root-owned stray so that nothing else causes the skip.
             d.write("alice/subdomains/blog/old.html", "old");
         },
         "bereits vorhanden", "target docroot already populated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh base for each case, as several of them prepare the same name blog in different
        // forms.
        StrayBase base;
        c.prepare(base.dir);
        auto skipped = relocateStraySubdomain(alice, c.label, base.dirs);
        // A skip is a success with relocated set to false, not an error; the reason tells which
        // check stopped it.
        ASSERT_TRUE(skipped) << skipped.error().error;
        EXPECT_EQ(skipped->message, c.message);
        EXPECT_EQ(answerData(*skipped), (Json{{"relocated", false}, {"reason", c.reason}}));
    }
}

TEST(StraySubdomain, RefusesWhenTheSubdomainsDirectoryCannotBeHad) {
    const std::string prepareFailed = "subdomains-Verzeichnis konnte nicht angelegt werden";
    {
        SCOPED_TRACE("subdomains is a link out of the home");
        StrayBase base;
        base.dir.write("blog/index.html", "hello");
        stdfs::create_directories(base.dir / "outside");
        stdfs::create_directory_symlink(base.dir / "outside", base.dir / "alice/subdomains");
        auto refused = relocateStraySubdomain(alice, "blog", base.dirs);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 500);
        EXPECT_EQ(refused.error().message, prepareFailed);
        // The stray tree must survive the refusal, and the link's target must stay empty: nothing
        // was moved or created through it.
        EXPECT_TRUE(stdfs::exists(base.dir / "blog/index.html"));
        EXPECT_TRUE(stdfs::is_empty(base.dir / "outside"));
    }
    {
        SCOPED_TRACE("no home");
        StrayBase base;
        base.dir.write("blog/index.html", "hello");
        // remove deletes only an empty directory, which the home still is at this point.
        stdfs::remove(base.dir / "alice");
        auto refused = relocateStraySubdomain(alice, "blog", base.dirs);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().status, 500);
        EXPECT_EQ(refused.error().message, prepareFailed);
        // A missing home is not made up for: creating it along with subdomains would produce a
        // home for a customer who has none.
        EXPECT_FALSE(stdfs::exists(base.dir / "alice"));
    }
}

// A directory cannot be renamed into itself, so a label naming the parent's own root-owned home
// takes the copy's way, as a move across file systems does; cp copies into a directory the
// agent has just made.
TEST(StraySubdomain, AFailedCopyAnswersItsFailureAndOutput) {
    StrayBase base;
    exec::RecordingRunner recorder;
    recorder.answer({"cp"}, exec::RunResult{.exitCode = 1, .out = "cp: no space left\n"});

    // Source is alice and target alice/subdomains/alice, so the rename fails. The label must name
    // no real account on the machine, or the answer would be the skip shown with root above.
    auto refused = relocateStraySubdomain(alice, "alice", base.dirs);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 500);
    // The program's output is attached as it came, with its line end.
    EXPECT_EQ(refused.error().error, "exit status 1: cp: no space left\n");
    EXPECT_EQ(refused.error().message, "Verschieben fehlgeschlagen");
    auto calls = recorder.calls();
    // The counts are asserted before the indexing below, which would otherwise read past the end.
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4u);
    EXPECT_EQ(calls[0][0], "cp");
    EXPECT_EQ(calls[0][1], "-a");
    // The trailing "/." makes cp copy the contents of the directory; without it cp would put a
    // directory alice inside the destination.
    EXPECT_EQ(calls[0][2], base.dir / "alice/.");
    // Only the front is compared, because the rest of a path below /proc can differ from run to
    // run.
    EXPECT_TRUE(calls[0][3].starts_with("/proc/")) << calls[0][3];
    // The copy goes with its holder; the stray directory stays.
    EXPECT_TRUE(stdfs::is_empty(base.dir / "alice/subdomains"));
}

}  // namespace stray_subdomain_test
}  // namespace tamrel::sitetools
