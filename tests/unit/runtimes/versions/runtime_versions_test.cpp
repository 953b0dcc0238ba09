/*
 * Checks the text helpers behind the Node and Python runtimes, which order versions, read a Node
 * major, pick an archive's digest and read apt's simulated removals, each from plain strings
 * without running a command.
 */
#include "runtimes/versions/runtime_versions.hpp"

#include <gtest/gtest.h>

#include "runtimes/versions/node_release.hpp"
#include "runtimes/versions/python_packages.hpp"

namespace tamrel::runtimes {
namespace {

// Parts compare as numbers, so 3.9 is below 3.11 although it sorts after it as text. A missing or
// unreadable part counts as 0, which makes 3.x equal to 3.
TEST(RuntimeVersions, DottedOrderIsNumeric) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"3.9", "3.11", -1}, {"8", "18", -1}, {"20", "8", 1},     {"3.11", "3.11", 0},
        {"3", "3.0", 0},     {"3.x", "3", 0}, {"3.1", "3.01", 0}, {"", "0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(cmpDotted(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(sortedVersions({"20", "8", "18"}), (std::vector<std::string>{"8", "18", "20"}));
    EXPECT_TRUE(sortedVersions({}).empty());
}

// The major stays text, so 08 keeps its zero, and without a dot there is none.
TEST(RuntimeVersions, NodeMajorOfVersionText) {
    EXPECT_EQ(nodeMajorOf("v20.18.1"), "20");
    EXPECT_EQ(nodeMajorOf("08.1.0"), "08");
    EXPECT_EQ(nodeMajorOf("v20"), "");
}

// The whole file name must match, and two spaces must separate it from the digest.
TEST(RuntimeVersions, DigestOfTheNamedArchiveOnly) {
    std::string list =
        "aaaa  node-v20.1.0-linux-arm64.tar.gz\n"
        "bbbb  node-v20.1.0-linux-x64.tar.gz\n"
        "cccc  node-v20.1.0-linux-x64.tar.gz.sig\n";
    EXPECT_EQ(digestListed(list, "node-v20.1.0-linux-x64.tar.gz"), "bbbb");
    EXPECT_EQ(digestListed(list, "node-v20.1.0-linux-x64.tar"), "");
    EXPECT_EQ(digestListed("bbbb node-v20.1.0-linux-x64.tar.gz\n", "node-v20.1.0-linux-x64.tar.gz"),
              "");
}

TEST(RuntimeVersions, SimulatedRemovalsNamePackagesWithoutArchitecture) {
    std::string output =
        "NOTE: This is only a simulation!\n"
        "Remv python3 [3.11.2-1+b1]\n"
        "Remv python3.11:amd64 [3.11.2-6]\n"
        "Inst other [1.0]\n";
    EXPECT_EQ(simulatedRemovals(output), (std::vector<std::string>{"python3", "python3.11"}));
}

}  // namespace
}  // namespace tamrel::runtimes
