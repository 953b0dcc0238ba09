// Subordinate id ranges in the real /etc/subuid and /etc/subgid: concurrent gives and frees never
// overlap or lose a line, foreign lines survive, and the start-up pass covers managed customers.
#include <algorithm>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/customer/subid.hpp"
#include "core/customer/subid_file.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Gives the parsed ranges in file order and skips lines without an entry, such as comments and
// malformed text. The result of the read is held in a variable so that its lines outlive the loop
// header.
std::vector<runtimes::SubIDEntry> rangesIn(const char* path) {
    std::vector<runtimes::SubIDEntry> out;
    auto lines = runtimes::readSubIDFile(path);
    for (const runtimes::SubIDLine& line : lines.value()) {
        if (line.entry) out.push_back(*line.entry);
    }
    return out;
}

// Takes a copy, because it sorts. Once the ranges are ordered by start, comparing neighbours is
// enough. An end may equal the next start: 1000000 + 65536 = 1065536 is the first id after the
// range, so a range starting there is no overlap.
void expectNoOverlap(std::vector<runtimes::SubIDEntry> ranges) {
    std::ranges::sort(ranges, {}, &runtimes::SubIDEntry::start);
    for (size_t i = 1; i < ranges.size(); ++i) {
        EXPECT_LE(ranges[i - 1].start + ranges[i - 1].count, ranges[i].start)
            << ranges[i - 1].name << " overlaps " << ranges[i].name;
    }
}

TEST(SubIDs, ConcurrentGivesAndFreesNeverOverlap) {
    // Covers three kinds of foreign line: a comment, a valid range below the customers' ones
    // (100000 to 165535) and a line that does not parse. All must come through the rewrites byte
    // for byte.
    const std::string foreign =
        "# subordinate ids of the host's own tools\n"
        "builder:100000:65536\n"
        "weird line kept as it is\n";
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subuid", foreign, 0644));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subgid", foreign, 0644));

    // Half of the customers come and go again while the other half arrive.
    constexpr int customers = 24;
    // The twelve even customers need their ranges before the threads start, or their releases
    // would have nothing to remove.
    for (int i = 0; i < customers; i += 2)
        ASSERT_TRUE(runtimes::ensureSubIDs("c" + std::to_string(i)));
    std::vector<std::jthread> requests;
    for (int i = 0; i < customers; ++i) {
        // The number is captured by value, since the loop changes i while earlier threads are
        // still running.
        requests.emplace_back([i] {
            std::string user = "c" + std::to_string(i);
            if (i % 2 == 0) {
                runtimes::releaseSubIDs(user);
            } else {
                // A fatal assertion would only leave the lambda, not the test, so the thread
                // records a failure and goes on.
                EXPECT_TRUE(runtimes::ensureSubIDs(user)) << user;
                EXPECT_TRUE(runtimes::ensureSubIDs(user))
                    << user;  // a second request changes nothing
            }
        });
    }
    // Destroying a jthread joins it, so after this line no request is still writing and the files
    // can be read.
    requests.clear();

    for (const char* path : {"/etc/subuid", "/etc/subgid"}) {
        std::string text = fs::readFile(path).value();
        EXPECT_TRUE(text.starts_with(foreign)) << path;
        auto ranges = rangesIn(path);
        // 1 + 24 / 2 = 13 ranges: builder's and those of the twelve odd customers. A lost line or
        // a doubled one changes the count.
        ASSERT_EQ(ranges.size(), 1u + customers / 2) << path;
        for (const runtimes::SubIDEntry& e : ranges) {
            // "c7" gives 7. Builder counts as 1, so it passes the same odd-number check, and an
            // even number would mean that a released range came back.
            int number = e.name == "builder" ? 1 : std::stoi(e.name.substr(1));
            EXPECT_EQ(number % 2, 1) << path << " " << e.name;
            if (e.name != "builder") {
                EXPECT_EQ(e.count, 65536);
            }
        }
        expectNoOverlap(ranges);
        // A leftover temporary file would mean that a rewrite did not end with its rename.
        EXPECT_FALSE(std::filesystem::exists(std::string(path) + ".tamrel-new"));
    }
}

TEST(SubIDs, ReleaseLeavesOtherFilesUntouchedAndGapsUnused) {
    // Customer b has two ranges, and both must go. The last range ends before 1196608 + 65536 =
    // 1262144, which is where the next new one is expected.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subuid",
                                    "a:1000000:65536\nb:1065536:65536\nb:1131072:65536\n"
                                    "c:1196608:65536\n",
                                    0644));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subgid", "# none of b\n", 0444));
    runtimes::releaseSubIDs("b");
    EXPECT_EQ(fs::readFile("/etc/subuid").value(), "a:1000000:65536\nc:1196608:65536\n");
    // Not rewritten: no line of b, so its mode is the one it had.
    EXPECT_EQ(std::filesystem::status("/etc/subgid").permissions(), std::filesystem::perms(0444));
    ASSERT_TRUE(runtimes::ensureSubIDs("d"));
    // The new range starts after the highest end and not in the gap 1065536 to 1196607 that b
    // left. Files still owned by b's old ids therefore do not fall to d.
    EXPECT_THAT(fs::readFile("/etc/subuid").value(), HasSubstr("d:1262144:65536\n"));
    // Each file is numbered by its own contents: the same customer starts at 1000000 here and at
    // 1262144 in the other file.
    EXPECT_EQ(fs::readFile("/etc/subgid").value(), "# none of b\nd:1000000:65536\n");

    // Written as it is, this name would give a line "x:1:2" and start another with y, so it has to
    // be refused before the file is touched.
    auto refused = runtimes::ensureSubIDs("x:1:2\ny");
    ASSERT_FALSE(refused);
    EXPECT_THAT(fs::readFile("/etc/subuid").value(), Not(HasSubstr("x:1:2")));
}

TEST(SubIDs, StartUpPassCoversManagedCustomersOnly) {
    // Both files start out empty, so that the lists of names below can be compared whole.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subuid", "", 0644));
    ASSERT_TRUE(fs::writeFileAtomic("/etc/subgid", "", 0644));
    ASSERT_EQ(runShell("mkdir -p /var/www/customers && "
                       "useradd -r -s /bin/false -m -d /var/www/customers/erin erin && "
                       "useradd -r -s /bin/false -d /var/lib/svc svc && "
                       "mkdir -p /var/www/customers/svc /var/www/customers/nobodyhere && "
                       "touch /var/www/customers/frank && useradd -r -M -d "
                       "/var/www/customers/frank frank && "
                       "ln -s /var/www/customers/erin /var/www/customers/linked")
                  .status,
              0);
    runtimes::RunSubIDMigration();
    // Keeps order and duplicates, so comparing with a single "erin" also shows that she got just
    // one range. The symbolic link "linked" adds none for its own name.
    auto names = [](const char* path) {
        std::vector<std::string> out;
        for (const runtimes::SubIDEntry& e : rangesIn(path)) out.push_back(e.name);
        return out;
    };
    // svc lives outside the web root, frank's entry is a plain file, nobodyhere has no account.
    EXPECT_EQ(names("/etc/subuid"), std::vector<std::string>{"erin"});
    EXPECT_EQ(names("/etc/subgid"), std::vector<std::string>{"erin"});
}

}  // namespace
}  // namespace tamrel::test
