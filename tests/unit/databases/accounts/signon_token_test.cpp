/*
 * Checks on a scratch directory how a sign-on token's data reaches its file, and which error a
 * caller gets when the token is malformed or the file cannot be written.
 */
#include "databases/accounts/signon_token.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/host/group_id.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::databases {
namespace {

const std::string token = "0123456789abcdef0123456789abcdef01234567";

// The file is root's, readable by the web server's group only, and a link planted at the path
// is replaced, its target left as it was.
TEST(SignonTokenStore, WritesAFileOfItsOwnInPlaceOfAPlantedLink) {
    test::TempDir dir;
    const std::string target = dir.write("target", "keep");
    const std::string path = dir / ("pma_signon_" + token);
    // A plain write to this path would follow the link and overwrite the target.
    std::filesystem::create_symlink(target, path);

    ASSERT_TRUE(storeSignonToken({.token = token, .data = "{\"user\":\"pma_x\"}"}, dir.path()));
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(test::fileText(path), "{\"user\":\"pma_x\"}");
    EXPECT_EQ(test::modeOf(path), 0640u);
    // Owner 0 can only come about when the test runs as root.
    EXPECT_EQ(test::ownerOf(path), 0u);
    // On a host without a www-data group, the file is expected to keep group 0.
    EXPECT_EQ(test::groupOf(path), host::groupId("www-data").value_or(0));
    EXPECT_EQ(test::fileText(target), "keep");
}

TEST(SignonTokenStore, RefusesABadTokenAndAFailedWrite) {
    test::TempDir dir;
    for (std::string bad :
         {std::string(39, 'a'), "../" + std::string(37, 'a'), "A" + std::string(39, 'a')}) {
        auto refused = storeSignonToken({.token = bad, .data = "x"}, dir.path());
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().status, 400);
        EXPECT_EQ(refused.error().error, "invalid token format");
        EXPECT_EQ(refused.error().message, "Ungültiges Token-Format");
    }
    // The format is checked before anything is written, so no refused token leaves a file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // The directory does not exist, so the write must fail. The internal error names the path,
    // while the message for the user is a fixed text without it.
    auto failed = storeSignonToken({.token = token, .data = "x"}, dir / "missing");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_TRUE(failed.error().error.find(dir / "missing") != std::string::npos)
        << failed.error().error;
    EXPECT_EQ(failed.error().message, "Token-Datei konnte nicht geschrieben werden");
}

}  // namespace
}  // namespace tamrel::databases
