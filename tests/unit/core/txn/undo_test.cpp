// The rollback kit: prior-file capture and the undo list.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/txn/prior_file.hpp"
#include "core/txn/undo_list.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::fileText;
using tamrel::test::modeOf;
using tamrel::test::TempDir;

// push returns a handle that stays valid after later pushes, so the second step can be dropped
// from the middle: 1, 2, 3 without 2 runs as "31". Running empties the list, so the second run
// adds nothing.
TEST(UndoList, RunsLastFirstAndDropsSteps) {
    std::string order;
    UndoList undo;
    undo.push([&] { order += "1"; });
    size_t second = undo.push([&] { order += "2"; });
    undo.push([&] { order += "3"; });
    undo.drop(second);
    undo.run();
    EXPECT_EQ(order, "31");
    undo.run();
    EXPECT_EQ(order, "31");
}

TEST(PriorFile, PutsBackTheOldBytesAndModeOrRemovesANewFile) {
    TempDir dir;
    std::string kept = dir.write("other-site.conf", "other site\n");
    ::chmod(kept.c_str(), 0640);
    auto prior = capturePriorFile(kept);
    ASSERT_TRUE(prior);
    dir.write("other-site.conf", "overwritten\n");
    ::chmod(kept.c_str(), 0600);
    ASSERT_TRUE(restorePriorFile(*prior));
    EXPECT_EQ(fileText(kept), "other site\n");
    EXPECT_EQ(modeOf(kept), 0640u);

    // Capturing a path with no file succeeds and records the absence, so restoring means removing
    // whatever is there now.
    auto absent = capturePriorFile(dir / "new.conf");
    ASSERT_TRUE(absent);
    dir.write("new.conf", "made by the request\n");
    ASSERT_TRUE(restorePriorFile(*absent));
    EXPECT_FALSE(std::filesystem::exists(dir / "new.conf"));
    EXPECT_TRUE(restorePriorFile(*absent)) << "a file already gone is fine";
}

// A linked file stays a link: a change that replaced the link, or wrote through it, is put back
// as the link with the linked file's own bytes and mode, never as a file with the link's 0777.
TEST(PriorFile, ALinkIsPutBackAsTheLinkWithTheFileItLeadsTo) {
    TempDir dir;
    const std::string target = dir.write("admin/nginx.conf", "admin's\n");
    ::chmod(target.c_str(), 0640);
    const std::string link = dir / "nginx.conf";
    // The target is relative to the link's own directory, and read_symlink later has to return
    // exactly this text, not a resolved path.
    std::filesystem::create_symlink("admin/nginx.conf", link);
    std::filesystem::create_symlink("nowhere.conf", dir / "dangling.conf");

    // The second round captures what the first one restored, so it starts from the right state
    // only if that rollback was complete.
    for (const bool throughTheLink : {false, true}) {
        SCOPED_TRACE(throughTheLink ? "written through the link" : "link replaced by a file");
        auto prior = capturePriorFile(link);
        auto dangling = capturePriorFile(dir / "dangling.conf");
        ASSERT_TRUE(prior && dangling);
        if (throughTheLink) {
            dir.write("admin/nginx.conf", "changed\n");
        } else {
            std::filesystem::remove(link);
            dir.write("nginx.conf", "changed\n");
        }
        // The link goes first, because a write that follows it would create nowhere.conf and leave
        // the link in place.
        std::filesystem::remove(dir / "dangling.conf");
        dir.write("dangling.conf", "changed\n");

        // As an undo record, too.
        ASSERT_TRUE(restorePriorFile(priorFileFromRecord(priorFileRecord(*prior))));
        ASSERT_TRUE(restorePriorFile(*dangling));
        EXPECT_EQ(std::filesystem::read_symlink(link), "admin/nginx.conf");
        EXPECT_EQ(fileText(target), "admin's\n");
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_EQ(std::filesystem::read_symlink(dir / "dangling.conf"), "nowhere.conf");
    }
}

// Unlike a missing file, something that exists but cannot be read is an error, since its contents
// could not be put back. A directory serves as the example because reading it as a file fails even
// for root, whom permission bits would not stop.
TEST(PriorFile, AFileThatCannotBeReadCannotBeCaptured) {
    TempDir dir;
    std::filesystem::create_directory(dir / "a-directory");
    EXPECT_FALSE(capturePriorFile(dir / "a-directory"));
}

}  // namespace
}  // namespace tamrel
