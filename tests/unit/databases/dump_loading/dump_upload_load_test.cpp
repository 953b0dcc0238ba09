// Loading an uploaded dump, with the MariaDB client replaced by the recording runner.
#include "databases/dump_loading/dump_upload_load.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::databases {
namespace {

using Args = std::vector<std::string>;

Result<std::string_view> noDump() {
    return std::string_view();
}

// The account is opened for the database, the client loads as it, sandboxed, and the account is
// locked again.
TEST(DumpUploadLoad, TheClientLoadsAsTheDatabasesAccountWhichIsLockedAfterwards) {
    exec::RecordingRunner recorder;
    auto loaded = loadDumpUpload("shop", noDump, {});
    ASSERT_TRUE(loaded) << loaded.error().error;
    const std::vector<Args> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_NE(recorder.inputs()[0].find("GRANT ALL PRIVILEGES ON `shop`.* TO "
                                        "'tamrel_load_shop'@'localhost'"),
              std::string::npos);
    ASSERT_EQ(calls[1].size(), 5u);
    EXPECT_TRUE(calls[1][1].starts_with("--defaults-file=")) << calls[1][1];
    EXPECT_EQ(Args(calls[1].begin() + 2, calls[1].end()),
              (Args{"--binary-mode", "--sandbox", "shop"}));
    EXPECT_NE(recorder.inputs()[2].find("ACCOUNT LOCK"), std::string::npos);
}

TEST(DumpUploadLoad, AnAccountThatCannotBeOpenedLoadsNothing) {
    exec::RecordingRunner recorder;
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "denied"});
    auto loaded = loadDumpUpload("shop", noDump, {});
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().status, 500);
    EXPECT_TRUE(loaded.error().error.starts_with(
        "mysql import: prepare loading account tamrel_load_shop: "))
        << loaded.error().error;
    EXPECT_EQ(loaded.error().message, "Datenbankimport fehlgeschlagen");
    EXPECT_EQ(recorder.calls().size(), 2u) << "made, then locked again";
}

}  // namespace
}  // namespace tamrel::databases
