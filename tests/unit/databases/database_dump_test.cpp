#include "databases/database_dump.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::databases {
namespace {

// The dump's options come before the database, and a failed dump keeps what it said for the log.
TEST(DatabaseDump, RunsMysqldumpOnTheDatabaseAndKeepsItsErrorText) {
    exec::RecordingRunner recorder;
    recorder.answer({"mysqldump"},
                    exec::RunResult{.exitCode = 2, .err = "Unknown database 'shop_db'\n"});
    exec::CheckedRun run = dumpDatabase("shop_db", [](std::string_view) { return true; }, {});
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::vector<std::string>>{
                  {"mysqldump", "--single-transaction", "--routines", "--triggers", "shop_db"}}));
    EXPECT_FALSE(run.ok());
    EXPECT_EQ(run.result.err, "Unknown database 'shop_db'\n");
}

}  // namespace
}  // namespace tamrel::databases
