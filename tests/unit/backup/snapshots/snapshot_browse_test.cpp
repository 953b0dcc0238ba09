/*
 * Checks what goes into and comes out of browsing a snapshot, using text alone and no restic
 * process. The snapshot's ID and the directory are first normalised or refused, since both become
 * arguments of a command. The listing that restic prints, one JSON object per line, is then
 * reduced to the direct children of that directory. Small helpers write such lines and compare the
 * resulting entries field by field, in order.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/snapshots/browse_listing.hpp"
#include "backup/snapshots/snapshot_id.hpp"

namespace tamrel::backup {
namespace {

// Surrounding blanks are trimmed and letters lowered before the ID is judged. It is then either
// the word "latest" or hexadecimal digits, at least eight of them: "abcdef1" has seven and is
// refused.
TEST(SnapshotID, NormalisedOrRefused) {
    struct Case {
        const char* given;
        const char* want;  // nullptr: refused
    } cases[] = {
        {" ABCDEF12 ", "abcdef12"},
        {"latest", "latest"},
        {"LATEST", "latest"},
        {"abc", nullptr},
        {"xyz12345", nullptr},
        {"abcdef1", nullptr},
        {"--password-command=x", nullptr},
    };
    for (const Case& c : cases) {
        auto got = normaliseSnapshotID(c.given);
        if (c.want == nullptr) {
            EXPECT_FALSE(got) << c.given;
        } else {
            // A refusal shows up as a mismatch with "<refused>" instead of an access to an empty
            // optional.
            EXPECT_EQ(got.value_or("<refused>"), c.want) << c.given;
        }
    }
    // 64 digits, a full SHA-256 in hexadecimal, is the upper limit.
    EXPECT_EQ(normaliseSnapshotID(std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_FALSE(normaliseSnapshotID(std::string(65, 'a')));
}

TEST(BrowseDirectory, CleanedAndAbsolute) {
    // No directory given means the snapshot's root.
    EXPECT_EQ(browseDirectory("").value_or("?"), "/");
    EXPECT_EQ(browseDirectory("/").value_or("?"), "/");
    EXPECT_EQ(browseDirectory("/srv/site/").value_or("?"), "/srv/site");
    // Cleaned as text: the doubled slash collapses, "site/.." cancels out, the last "." is
    // dropped, and /srv/site remains.
    EXPECT_EQ(browseDirectory("/srv//site/../site/.").value_or("?"), "/srv/site");
    // Never handed to restic: a relative path, or one that would read as an option.
    EXPECT_FALSE(browseDirectory("srv/site"));
    EXPECT_FALSE(browseDirectory("--password-command=touch /tmp/x"));
}

// Writes one node line as restic prints it, newline included, so that calls can simply be joined.
// The values are inserted without JSON escaping, so paths given here must not contain quotes or
// backslashes.
std::string node(const std::string& path, const std::string& type, int size = 0,
                 const std::string& mtime = "2026-01-02T03:04:05Z") {
    return R"({"struct_type":"node","message_type":"node","path":")" + path + R"(","type":")" +
           type + R"(","size":)" + std::to_string(size) + R"(,"mtime":")" + mtime + "\"}\n";
}

struct Want {
    std::string name, path, type;
    std::int64_t size;
    std::string mtime;
};

void expectEntries(const std::vector<BrowseEntry>& got, const std::vector<Want>& want,
                   const std::string& why) {
    // A wrong count ends this helper before the loop could index past the end of got. It leaves
    // only the helper, so the remaining cases still run.
    ASSERT_EQ(got.size(), want.size()) << why;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].name) << why << " #" << i;
        EXPECT_EQ(got[i].Path, want[i].path) << why << " #" << i;
        EXPECT_EQ(got[i].Type, want[i].type) << why << " #" << i;
        EXPECT_EQ(got[i].Size, want[i].size) << why << " #" << i;
        EXPECT_EQ(got[i].Mtime, want[i].mtime) << why << " #" << i;
    }
}

TEST(BrowseEntries, DirectChildrenAndFoldedDirectories) {
    // The line restic prints first. It describes the snapshot and not a file, so it must not
    // become an entry.
    const std::string snapshotLine =
        R"({"time":"t","paths":["/srv"],"struct_type":"snapshot","id":"abc"})"
        "\n";
    const std::string t = "2026-01-02T03:04:05Z";
    // A folded directory has no record of its own, so its size is 0 and its time is empty. The
    // first sighting of a directory wins: x is folded from x/y, and its own line, coming later,
    // does not fill in the time. "/srv/sitex/a" begins with the text "/srv/site" but is not below
    // it, and a line that is not JSON is passed over.
    struct Case {
        std::string why, output, dir;
        std::vector<Want> want;
    } cases[] = {
        {"a listed directory and a file deeper in it give one dir entry",
         snapshotLine + node("/srv/site", "dir") + node("/srv/site/a", "dir") +
             node("/srv/site/a/b/c", "file", 5) + node("/srv/site/f.txt", "file", 7),
         "/srv/site",
         {{"a", "/srv/site/a", "dir", 0, t}, {"f.txt", "/srv/site/f.txt", "file", 7, t}}},
        {"a deeper file without its directory folds into one",
         node("/srv/site/x/y", "file", 3) + node("/srv/site/x/z", "file", 3) +
             node("/srv/site/x", "dir"),
         "/srv/site",
         {{"x", "/srv/site/x", "dir", 0, ""}}},
        {"below the root every deeper node folds into its first component",
         snapshotLine + node("/srv/data/f", "file", 1) + node("/etc", "dir"),
         "/",
         {{"srv", "/srv", "dir", 0, ""}, {"etc", "/etc", "dir", 0, t}}},
        {"links are files; the directory itself and other trees yield nothing",
         node("/srv/site", "dir") + node("/srv/site/l", "symlink") + node("/srv/sitex/a", "file") +
             node("/other", "dir") + "not json\n\n",
         "/srv/site",
         {{"l", "/srv/site/l", "file", 0, t}}},
        {"repeated files stay, repeated directories do not",
         node("/d/f", "file") + node("/d/f", "file") + node("/d/g", "dir") + node("/d/g", "dir"),
         "/d",
         {{"f", "/d/f", "file", 0, t}, {"f", "/d/f", "file", 0, t}, {"g", "/d/g", "dir", 0, t}}},
        {"an empty directory", snapshotLine + node("/d", "dir"), "/d", {}},
    };
    for (const Case& c : cases) expectEntries(browseEntries(c.output, c.dir), c.want, c.why);
}

}  // namespace
}  // namespace tamrel::backup
