/*
 * Runs real shell commands through runPiped, which connects one program's output to another's
 * input, and checks what comes back for each side. A side that starts but exits with a non-zero
 * status still yields a result; a side that cannot be started yields an error naming that side.
 */
#include "core/exec/piped_run.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tamrel::exec {
namespace {

TEST(PipedRun, TheWritersOutputIsTheReadersInputAndEachKeepsItsOwnErrors) {
    // Far more than a pipe holds, while both also write to their standard error.
    auto run = runPiped({"sh", "-c", "echo start >&2; seq 1 300000; echo writer done >&2"},
                        {.capture = Capture::stderrOnly},
                        {"sh", "-c", "echo reader >&2; wc -l; echo reader done >&2"},
                        {.input = "ignored: the pipe replaces it"});
    ASSERT_TRUE(run) << run.error().error.text();
    EXPECT_TRUE(run->writer.ok());
    EXPECT_TRUE(run->reader.ok());
    EXPECT_EQ(run->writer.err, "start\nwriter done\n");
    // wc counts the lines seq wrote, so 300000 proves that nothing was lost and that the reader's
    // own input option was not used.
    EXPECT_EQ(run->reader.out, "300000\n");
    EXPECT_EQ(run->reader.err, "reader\nreader done\n");
}

TEST(PipedRun, ReportsWhichSideFailedAndHowEachEnded) {
    auto failing = runPiped({"sh", "-c", "echo partial; echo lost >&2; exit 3"}, {},
                            {"sh", "-c", "cat; exit 4"}, {});
    // Exit statuses 3 and 4 are results to be read from each side, not errors of the call.
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->writer.exitCode, 3);
    EXPECT_EQ(failing->writer.err, "lost\n");
    EXPECT_EQ(failing->reader.exitCode, 4);
    EXPECT_EQ(failing->reader.out, "partial\n");

    test::TempDir dir;
    // The file exists only once touch has run, so it shows whether the other side was started.
    std::string marker = dir / "writer-ran";
    auto noReader = runPiped({"touch", marker}, {}, {"tamrel-no-such-program"}, {});
    ASSERT_FALSE(noReader);
    EXPECT_EQ(noReader.error().step, PipeStep::reader);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the writer started without a reader";

    // The reader sees its input end at once and is waited for.
    auto noWriter = runPiped({"tamrel-no-such-program"}, {},
                             {"sh", "-c", "cat >/dev/null; touch " + marker}, {});
    ASSERT_FALSE(noWriter);
    EXPECT_EQ(noWriter.error().step, PipeStep::writer);
    EXPECT_EQ(noWriter.error().error.code(), ErrorCode::notFound);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace tamrel::exec
