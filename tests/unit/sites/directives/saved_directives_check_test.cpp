// Saved directive files checked again: refused ones are kept aside, never over an earlier one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sites/directives/saved_directives_check.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sites {
namespace {

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so the names are sorted to give the same list each
    // time.
    std::ranges::sort(names);
    return names;
}

// Runs the check three times over one directory: the first run refuses two files, the second only
// the one put back, the third nothing.
TEST(SavedDirectivesCheck, RefusedFilesAreKeptAsideAndValidOnesStay) {
    test::TempDir dir;
    Config cfg;
    cfg.webRoot = "/var/www/customers";
    const std::string refused = "location / { proxy_pass http://127.0.0.1:11334/; }\n";
    dir.write("ann.conf", "add_header X-A 1;\n");
    ::chmod(dir.write("bob.conf", refused).c_str(), 0600);
    // The link itself is moved aside and is still a link afterwards, so the content of its target
    // is not copied into the directory.
    ASSERT_EQ(::symlink("/etc/shadow", (dir / "cid.conf").c_str()), 0);
    dir.write("notes.txt", refused);  // no customer's file

    auto first = setAsideRefusedDirectives(cfg, dir.path());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].user, "bob");
    EXPECT_NE(first[0].reason.find("11334"), std::string::npos) << first[0].reason;
    EXPECT_EQ(first[1].user, "cid");
    EXPECT_EQ(first[1].reason, "not a regular file");
    EXPECT_EQ(test::fileText(dir / "ann.conf"), "add_header X-A 1;\n");
    EXPECT_EQ(test::fileText(dir / "bob.conf"), "");
    // An empty file takes the refused one's place and keeps the mode set above, so a private file
    // does not become readable through the exchange.
    EXPECT_EQ(test::modeOf(dir / "bob.conf"), 0600u);
    EXPECT_EQ(test::fileText(first[0].keptAs), refused);
    EXPECT_TRUE(std::filesystem::is_symlink(first[1].keptAs));
    EXPECT_EQ(test::fileText(dir / "notes.txt"), refused);

    // The same file back (a second restore within the second): kept beside the first, not over it.
    dir.write("bob.conf", "set_real_ip_from 0.0.0.0/0;\n");
    auto second = setAsideRefusedDirectives(cfg, dir.path());
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].keptAs, first[0].keptAs);
    EXPECT_EQ(test::fileText(first[0].keptAs), refused);
    EXPECT_EQ(test::fileText(second[0].keptAs), "set_real_ip_from 0.0.0.0/0;\n");
    // The empty bob.conf left by the run before passes, and the kept copies are not taken for
    // customers' files.
    EXPECT_TRUE(setAsideRefusedDirectives(cfg, dir.path()).empty());
    // Four names from the start, with bob.conf and cid.conf now emptied, plus three kept copies:
    // two of bob's and one of cid's.
    EXPECT_EQ(namesIn(dir.path()).size(), 7u);
}

}  // namespace
}  // namespace tamrel::sites
