// Subordinate id files: allocation above every existing range, rewrites that keep the lines the
// agent does not own, and release.
#include <gtest/gtest.h>

#include "core/customer/subid.hpp"
#include "core/customer/subid_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

using test::TempDir;

// Keeps the order of the lines and drops those without a parsed entry, such as comments, blank
// lines and malformed ranges.
std::vector<SubIDEntry> entries(const std::vector<SubIDLine>& lines) {
    std::vector<SubIDEntry> out;
    for (const SubIDLine& l : lines) {
        if (l.entry) out.push_back(*l.entry);
    }
    return out;
}

TEST(SubIDFile, ParsesOnlyWellFormedRanges) {
    auto lines = parseSubIDText(
        "# managed by hand\n"
        "\n"
        "  alice:1000000:65536  \n"
        "broken:abc:65536\n"
        "four:1:2:3\n"
        "two:5\n"
        "bob:100000:65536");
    // Each input line yields one SubIDLine, the blank and malformed ones included, and the last
    // line counts although no newline ends it.
    ASSERT_EQ(lines.size(), 7u);
    // The spaces around alice's line are ignored. The other lines are no ranges: "abc" is not a
    // number, "four" has a field too many and "two" has one too few.
    EXPECT_EQ(entries(lines),
              (std::vector<SubIDEntry>{{"alice", 1000000, 65536}, {"bob", 100000, 65536}}));
}

TEST(SubIDFile, RewriteKeepsForeignLines) {
    std::string text =
        "# managed by hand\n"
        "\n"
        "broken:abc:65536\n"
        "ubuntu:100000:65536\n"
        "gone:1000000:65536\n"
        "four:1:2:3\n";
    auto lines = parseSubIDText(text);
    // Parsing and rendering without a change must return the same bytes, since the file may hold
    // lines written by hand.
    EXPECT_EQ(renderSubIDLines(lines), text);

    // The result tells whether anything was removed, so the second call for the same user returns
    // false.
    EXPECT_TRUE(removeSubIDEntries(lines, "gone"));
    EXPECT_FALSE(removeSubIDEntries(lines, "gone"));
    // With "gone" removed, the highest end left is ubuntu's 100000 + 65536 = 165536. That lies
    // below the floor of 1000000, so carol starts at the floor and takes over the freed range.
    ASSERT_TRUE(allocateSubIDRange(lines, "carol").value());
    EXPECT_EQ(renderSubIDLines(lines),
              "# managed by hand\n"
              "\n"
              "broken:abc:65536\n"
              "ubuntu:100000:65536\n"
              "four:1:2:3\n"
              "carol:1000000:65536\n");
}

TEST(SubIDFile, AllocationCases) {
    struct Case {
        const char* name;
        const char* file;
        const char* user;
        std::optional<std::int64_t> start;  // nullopt: nothing added
        const char* error = nullptr;
    };
    // A new range starts at the floor or at the highest existing end, whichever is larger, and
    // spans 65536 ids that must end at or below 2^32 = 4294967296. So 4294901700 + 60 = 4294901760
    // still fits exactly, and one id more does not. In the "huge" row start plus count exceeds 64
    // bits, and the message shows the largest value instead of a wrapped negative one.
    const Case cases[] = {
        {"empty file starts at the floor", "", "alice", 1000000},
        {"range below the floor", "sys:100000:65536\n", "alice", 1000000},
        {"highest end, whatever the order", "b:1065536:65536\na:1000000:65536\nc:1131072:100\n",
         "alice", 1131172},
        {"gap below the highest end is not reused", "a:1000000:65536\nc:1131072:65536\n", "alice",
         1196608},
        {"existing user of any size keeps it", "alice:5:7\n", "alice", std::nullopt},
        {"broken line of the user is no range", "alice:x:65536\n", "alice", 1000000},
        {"range ending exactly at 2^32", "big:4294901700:60\n", "alice", 4294901760},
        {"one id more is exhausted", "big:4294901700:61\n", "alice", std::nullopt,
         "subid space exhausted (next base 4294901761 exceeds ceiling)"},
        {"overflowing range is exhausted", "huge:9223372036854775807:10\n", "alice", std::nullopt,
         "subid space exhausted (next base 9223372036854775807 exceeds ceiling)"},
    };
    for (const Case& c : cases) {
        auto lines = parseSubIDText(c.file);
        size_t before = lines.size();
        // Three outcomes are told apart: an error when the space is used up, false when the user
        // already has a range, and true when a line was added.
        auto added = allocateSubIDRange(lines, c.user);
        if (c.error != nullptr) {
            ASSERT_FALSE(added) << c.name;
            EXPECT_EQ(added.error().text(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(added) << c.name;
        EXPECT_EQ(*added, c.start.has_value()) << c.name;
        if (!c.start) {
            EXPECT_EQ(lines.size(), before) << c.name;
            continue;
        }
        ASSERT_EQ(lines.size(), before + 1) << c.name;
        // The new range is appended as the last line, whatever the order of the existing ranges.
        EXPECT_EQ(*lines.back().entry, (SubIDEntry{c.user, *c.start, 65536})) << c.name;
    }
}

TEST(SubIDFile, EnsureCreatesMissingFileAndLeavesTheOldOneOnFailure) {
    TempDir dir;
    std::string path = dir / "subuid";
    ASSERT_TRUE(ensureSubIDFile(path, "alice"));
    EXPECT_EQ(test::fileText(path), "alice:1000000:65536\n");
    EXPECT_EQ(test::modeOf(path), 0644u);
    // A repeated call for a user who has a range must succeed and leave the file's text alone, so
    // it can be made on each run.
    ASSERT_TRUE(ensureSubIDFile(path, "alice"));
    ASSERT_TRUE(ensureSubIDFile(path, "bob"));
    // bob starts where alice's range ends: 1000000 + 65536 = 1065536.
    EXPECT_EQ(test::fileText(path), "alice:1000000:65536\nbob:1065536:65536\n");

    // The existing range ends at 4294967297, already above 2^32, so no range fits for carol and
    // the file must keep its text.
    std::string full = dir.write("full", "# keep\nbig:4294901761:65536\n");
    auto exhausted = ensureSubIDFile(full, "carol");
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(test::fileText(full), "# keep\nbig:4294901761:65536\n");
}

}  // namespace
}  // namespace tamrel::runtimes
