#include "core/php/pool_transaction.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using tamrel::test::fileText;
using tamrel::test::TempDir;

// The pools live where the agent is configured to write them, which need not be the packaged
// pool.d: a refused change there is put back, and the master is reloaded once more to serve the
// restored files.
TEST(PoolTransaction, ARefusedChangeInTheGivenDirectoryIsPutBack) {
    TempDir dir;
    const std::string kept = dir.write("pools/ann.conf", "[ann]\nlisten = old\n");
    int reloads = 0;
    auto applied = php::applyPoolChange(
        "8.2", dir / "pools",
        [&]() -> Result<void> {
            dir.write("pools/ann.conf", "[ann]\nlisten = new\n");
            dir.write("pools/bob.conf", "[bob]\n");
            return {};
        },
        [&]() -> Result<void> {
            if (++reloads == 1) return std::unexpected(Error{"php-fpm -t failed"});
            return {};
        });
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().text(), "php-fpm -t failed");
    EXPECT_EQ(reloads, 2);
    EXPECT_EQ(fileText(kept), "[ann]\nlisten = old\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pools/bob.conf"));
}

TEST(PoolTransaction, AnAcceptedChangeStays) {
    TempDir dir;
    const std::string pool = dir.write("pools/ann.conf", "[ann]\n");
    auto applied = php::applyPoolChange(
        "8.2", dir / "pools",
        [&]() -> Result<void> {
            dir.write("pools/ann.conf", "[ann]\npm = ondemand\n");
            return {};
        },
        []() -> Result<void> { return {}; });
    ASSERT_TRUE(applied);
    EXPECT_EQ(fileText(pool), "[ann]\npm = ondemand\n");
}

}  // namespace
}  // namespace tamrel
