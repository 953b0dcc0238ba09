// Listing, forgetting and browsing snapshots of a local repository, with restic replaced by the
// recording runner.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restic_version.hpp"
#include "backup/snapshots/snapshot_browse.hpp"
#include "backup/snapshots/snapshot_forget.hpp"
#include "backup/snapshots/snapshot_listing.hpp"
#include "core/exec/recording_runner.hpp"

namespace tamrel::backup {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// The command behind every listing, also used to give that one command its own answer. With
// --no-lock restic only reads and takes no lock in the repository.
const Args listing = {"restic", "snapshots", "--json", "--no-lock"};
const std::string oneSnapshot =
    R"([{"id":"0123abcd4567","time":"2026-01-02T03:04:05Z","hostname":"node1","paths":["/var/www"]}])";

// The list, forget and browse requests name these two fields alike, so one template fills in any
// of them. The caller adds what is particular to its request.
template <class Request>
Request local() {
    Request request;
    request.Target = "local";
    request.ResticPassword = "secret";
    return request;
}

class SnapshotReads : public testing::Test {
  protected:
    // Whatever version an earlier test had restic answer is forgotten: here restic is asked.
    void SetUp() override { setInstalledResticVersion(std::nullopt); }

    Config cfg;
    const BackupHandler backup{.cfg = &cfg};
};

TEST_F(SnapshotReads, ListingAnswersTheSnapshotsOrWhyNot) {
    struct Case {
        const char* name;
        exec::RunResult answer;
        size_t snapshots;
        std::string error;  // empty: listed
        std::string message;
    };
    // A repository that does not exist yet is told apart from other failures by restic's error
    // text and counts as an empty list. The same exit code with "wrong password" is an error.
    const Case cases[] = {
        {"listed", {.exitCode = 0, .out = oneSnapshot}, 1, "", ""},
        {"no repository yet",
         {.exitCode = 1, .err = "Is there a repository at the location?"},
         0,
         "",
         ""},
        {"restic fails",
         {.exitCode = 1, .err = "wrong password"},
         0,
         "restic snapshots: wrong password",
         "Failed to list snapshots"},
        {"answer unreadable",
         {.exitCode = 0, .out = "not json"},
         0,
         "parse snapshots",
         "Failed to parse snapshots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        recorder.answer({"restic"}, c.answer);
        auto listed = listSnapshots(backup, local<SnapshotsRequest>(), {});
        // One command in every case: a failure is not tried again.
        EXPECT_EQ(recorder.calls(), Calls{listing});
        if (c.error.empty()) {
            ASSERT_TRUE(listed) << listed.error().error;
            EXPECT_EQ(listed->size(), c.snapshots);
            continue;
        }
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().status, 500);
        // Only the beginning is compared, because a parser's own message may follow "parse
        // snapshots".
        EXPECT_TRUE(listed.error().error.starts_with(c.error)) << listed.error().error;
        EXPECT_EQ(listed.error().message, c.message);
    }
}

TEST_F(SnapshotReads, ForgettingRunsResticForgetThenListsWhatRemains) {
    {
        exec::RecordingRunner recorder;
        // The answer is bound to the full listing command. The version query and the forget get
        // the recorder's default, success without output, so the version stays unknown.
        recorder.answer(listing, exec::RunResult{.exitCode = 0, .out = oneSnapshot});
        auto remaining = forgetSnapshot(backup, local<ForgetRequest>(), "89abcdef", {});
        ASSERT_TRUE(remaining) << remaining.error().error;
        EXPECT_EQ(remaining->size(), 1u);
        // The version is asked until restic answers it; unanswered, the current form is used.
        EXPECT_EQ(recorder.calls(), (Calls{{"restic", "version"},
                                           {"restic", "forget", "--retry-lock", "5m", "89abcdef"},
                                           listing}));
    }
    {
        exec::RecordingRunner recorder;
        // By now the snapshot has been forgotten. Reporting an error would suggest that it is
        // still there, so a failed listing yields an empty list and the request succeeds.
        recorder.answer(listing, exec::RunResult{.exitCode = 1, .err = "lock failed"});
        auto remaining = forgetSnapshot(backup, local<ForgetRequest>(), "89abcdef", {});
        ASSERT_TRUE(remaining) << "an unlisted remainder answers an empty list";
        EXPECT_TRUE(remaining->empty());
    }
    {
        exec::RecordingRunner recorder;
        // The reason is on standard output here and the error output is empty, yet it still
        // reaches the error text: the output stands in when there is no error output.
        recorder.answer({"restic", "forget"},
                        exec::RunResult{.exitCode = 1, .out = "no matching ID found"});
        auto remaining = forgetSnapshot(backup, local<ForgetRequest>(), "89abcdef", {});
        ASSERT_FALSE(remaining);
        EXPECT_EQ(remaining.error().status, 500);
        EXPECT_EQ(remaining.error().error, "restic forget: no matching ID found");
        EXPECT_EQ(remaining.error().message, "Failed to delete snapshot");
        // The two calls are the version query and the forget. The version is asked again in this
        // block because the earlier ones never got an answer to remember.
        EXPECT_EQ(recorder.calls().size(), 2u) << "no listing after a failed forget";
    }
}

TEST_F(SnapshotReads, BrowsingListsOneDirectoryWithOptionsEnded) {
    BrowseRequest request = local<BrowseRequest>();
    request.SnapshotID = "89abcdef";
    // Everything after "--" is an operand, so neither the ID nor the directory can be taken for an
    // option by restic.
    const Args ls = {"restic", "ls", "--json", "--no-lock", "--", "89abcdef", "/var/www"};
    {
        exec::RecordingRunner recorder;
        // The recorder answers with success and no output, which is read as an empty directory and
        // not as a failure.
        auto entries = browseSnapshot(backup, request, "/var/www", {});
        ASSERT_TRUE(entries) << entries.error().error;
        EXPECT_TRUE(entries->empty());
        EXPECT_EQ(recorder.calls(), Calls{ls});
    }
    {
        exec::RecordingRunner recorder;
        // Here the error text comes from restic's error output, under the name of the subcommand
        // that failed.
        recorder.answer({"restic"}, exec::RunResult{.exitCode = 1, .err = "no such snapshot"});
        auto entries = browseSnapshot(backup, request, "/var/www", {});
        ASSERT_FALSE(entries);
        EXPECT_EQ(entries.error().status, 500);
        EXPECT_EQ(entries.error().error, "restic ls: no such snapshot");
        EXPECT_EQ(entries.error().message, "Failed to browse snapshot");
    }
}

}  // namespace
}  // namespace tamrel::backup
