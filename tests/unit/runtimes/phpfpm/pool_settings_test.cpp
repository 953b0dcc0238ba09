// What a request asks of a pool is laid over the pool's settings by one rule: what it does not
// ask for keeps the pool's value.
#include <gtest/gtest.h>

#include "runtimes/phpfpm/phpfpm_pool_data.hpp"
#include "runtimes/phpfpm/pool_settings.hpp"

namespace tamrel::runtimes {
namespace {

// Several values differ from the defaults, such as 1G against 256M and 60 seconds against 300, so
// a pool that was reset by mistake cannot pass for one that was kept.
PhpfpmPoolData customPool() {
    PhpfpmPoolData pool = defaultPoolData();
    pool.maxChildren = 7;
    pool.memoryLimit = "1G";
    pool.maxExecutionTime = 60;
    pool.errorReporting = "E_ALL";
    pool.disableFunctionsExtra = "mail";
    pool.displayErrors = true;
    pool.slowlogEnabled = true;
    pool.requestSlowlogTimeout = 5;
    return pool;
}

TEST(PoolSettings, NothingAskedKeepsThePool) {
    PhpfpmPoolData pool = customPool();
    // For numbers, both -1 and 0 mean not asked, the same as a field left out.
    applyPoolSettings(pool, {.maxChildren = -1, .maxExecutionTime = 0});
    EXPECT_EQ(toJson(pool), toJson(customPool()));
}

TEST(PoolSettings, AskedValuesWinAndSetTextsReplaceEvenWhenEmpty) {
    PhpfpmPoolData pool = customPool();
    // The flags and the two "" texts are explicit requests here: false and empty overwrite the
    // pool's true, "E_ALL" and "mail", which a field left out would have kept.
    applyPoolSettings(pool, {.maxChildren = 3,
                             .uploadMaxFilesize = "8M",
                             .maxInputVars = 900,
                             .displayErrors = false,
                             .shortOpenTag = true,
                             .errorReporting = "",
                             .disableFunctionsExtra = "",
                             .slowlogEnabled = false,
                             .opcacheEnabled = false,
                             .opcacheMemory = 64});
    EXPECT_EQ(pool.maxChildren, 3);
    EXPECT_EQ(pool.memoryLimit, "1G");     // empty: kept
    EXPECT_EQ(pool.maxExecutionTime, 60);  // 0: kept
    // Switching the slow log off leaves its timeout in place.
    EXPECT_EQ(pool.requestSlowlogTimeout, 5);
    EXPECT_EQ(pool.uploadMaxFilesize, "8M");
    EXPECT_EQ(pool.maxInputVars, 900);
    EXPECT_FALSE(pool.displayErrors);
    EXPECT_TRUE(pool.shortOpenTag);
    EXPECT_EQ(pool.errorReporting, "");         // drops the directive
    EXPECT_EQ(pool.disableFunctionsExtra, "");  // only the baseline remains
    EXPECT_FALSE(pool.slowlogEnabled);
    EXPECT_FALSE(pool.opcacheEnabled);
    EXPECT_EQ(pool.opcacheMemory, 64);
}

TEST(PoolSettings, IniSettingsAskTheirFlagsAndTextsAlways) {
    PoolSettings asked;
    // The flags and texts not named here are still asked, as false and "", and so overwrite the
    // pool's values. Numbers keep the usual rule: 0 input vars leaves the pool's value, 9 uploads
    // replaces it.
    askIniSettings(asked, {.maxInputVars = 0, .maxFileUploads = 9});
    PhpfpmPoolData pool = customPool();
    applyPoolSettings(pool, asked);
    EXPECT_EQ(pool.maxInputVars, customPool().maxInputVars);
    EXPECT_EQ(pool.maxFileUploads, 9);
    EXPECT_FALSE(pool.displayErrors);
    EXPECT_EQ(pool.errorReporting, "");
    EXPECT_EQ(pool.disableFunctionsExtra, "");
}

}  // namespace
}  // namespace tamrel::runtimes
