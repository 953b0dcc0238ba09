// Listing a recovery repository's snapshots and previewing one, with restic replaced by the
// recording runner.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/dr/recovery_preview.hpp"
#include "backup/dr/recovery_snapshots.hpp"
#include "core/exec/recording_runner.hpp"

namespace tamrel::backup::dr {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Only the target and the password are set, so the snapshot ID stays empty; the first half of the
// preview test relies on that to see "latest" in restic's arguments.
RecoveryRequest local() {
    RecoveryRequest request;
    request.Target = "local";
    request.ResticPassword = "secret";
    return request;
}

TEST(RecoveryReads, SnapshotListIsResticsListOfObjectsOrARefusal) {
    Config cfg;
    const RecoveryHandler recovery{.cfg = &cfg};
    // One restic result and what the listing must make of it; message is compared only in the
    // refused cases.
    struct Case {
        const char* name;
        exec::RunResult answer;
        std::string error;  // empty: listed; else a prefix of the error
        std::string message;
    };
    const std::string listFailed =
        "Snapshots konnten nicht aufgelistet werden — bitte Verbindungsdaten und "
        "Verschlüsselungskey prüfen";
    const std::string unreadable = "Snapshot-Antwort konnte nicht gelesen werden";
    // Output "null" with exit 0 counts as a successful listing and comes back as JSON null, not as
    // an empty array. "[1]" parses as JSON but is still refused, because its element is not an
    // object.
    const Case cases[] = {
        {"listed", {.exitCode = 0, .out = R"([{"id":"ab"}])"}, "", ""},
        {"none", {.exitCode = 0, .out = "null"}, "", ""},
        {"restic fails",
         {.exitCode = 1, .out = "Fatal: wrong password"},
         "exit status 1: Fatal: wrong password",
         listFailed},
        {"not json", {.exitCode = 0, .out = "{bad"}, "[json.exception.parse_error", unreadable},
        {"not objects",
         {.exitCode = 0, .out = "[1]"},
         "snapshot list is not a JSON list of objects",
         unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        recorder.answer({"restic"}, c.answer);
        auto listed = listRecoverySnapshots(recovery, local(), {});
        // Checked before the outcome, so the refused cases also prove that restic ran exactly
        // once. With --no-lock the listing leaves no lock in the repository.
        EXPECT_EQ(recorder.calls(), (Calls{{"restic", "snapshots", "--json", "--no-lock"}}));
        if (c.error.empty()) {
            ASSERT_TRUE(listed) << listed.error().error;
            EXPECT_EQ(*listed, Json::parse(c.answer.out));
            continue;
        }
        // The error may be read only when there is no value, so this has to end the test rather
        // than carry on.
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().status, 500);
        // Only a prefix is compared because the JSON library appends its own position and detail
        // to the parse error.
        EXPECT_TRUE(listed.error().error.starts_with(c.error)) << listed.error().error;
        EXPECT_EQ(listed.error().message, c.message);
    }
}

// Only the metadata file is restored, into a scratch directory that is gone afterwards; a
// snapshot without one is a customer backup.
TEST(RecoveryReads, PreviewRestoresOnlyTheMetadataIntoAScratchDirectory) {
    Config cfg;
    const RecoveryHandler recovery{.cfg = &cfg};
    {
        // No answer is registered here, and the runner's default result passes for a restore that
        // succeeded but wrote no file. That gives 404, while a failing restic gives 500 below.
        exec::RecordingRunner recorder;
        auto meta = previewRecoverySnapshot(recovery, local(), {});
        ASSERT_FALSE(meta);
        EXPECT_EQ(meta.error().status, 404);
        EXPECT_EQ(meta.error().error, "panel-meta.json not in snapshot");
        const Calls calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The directory's name is chosen during the call, so it is taken from the recorded
        // arguments: index 4 is the word after "--target".
        const std::string scratch = calls[0][4];
        EXPECT_EQ(calls[0], (Args{"restic", "restore", "latest", "--target", scratch, "--include",
                                  "*panel-meta.json"}));
        EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
    }
    {
        exec::RecordingRunner recorder;
        recorder.answer({"restic"}, exec::RunResult{.exitCode = 1, .out = "no snapshot found"});
        RecoveryRequest request = local();
        request.SnapshotID = "0123abcd";
        auto meta = previewRecoverySnapshot(recovery, request, {});
        ASSERT_FALSE(meta);
        EXPECT_EQ(meta.error().status, 500);
        EXPECT_EQ(meta.error().error, "exit status 1: no snapshot found");
        EXPECT_EQ(meta.error().message, "Snapshot Preview fehlgeschlagen");
        // Index 2 is the snapshot argument, which was "latest" when the request named none.
        EXPECT_EQ(recorder.calls()[0][2], "0123abcd");
    }
}

}  // namespace
}  // namespace tamrel::backup::dr
