// The recovery routes' repository addresses, request checks and progress record, and the
// answers that need no repository.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/dr/recovery_handler.hpp"
#include "core/http/context.hpp"
#include "support/fake_request.hpp"

namespace tamrel::backup::dr {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

// What a recovery request carries besides its target and store login.
struct RecoveryExtras {
    std::string FTPPort;
    std::string SnapshotID;
    // 0 means no node: the repository directory is then "_panel", otherwise "_node_" and the
    // number.
    std::uint64_t NodeServerID = 0;
};

// Builds a request in one expression. The login fields belong to a base class, which designated
// initializers cannot name, so they come in as an object of their own.
RecoveryRequest recovery(std::string target, StoreLoginFields login = {},
                         RecoveryExtras extras = {}) {
    RecoveryRequest request;
    // The cast selects the base part, so this assignment fills the login fields and leaves the
    // request's other members alone.
    static_cast<StoreLoginFields&>(request) = std::move(login);
    request.Target = std::move(target);
    request.FTPPort = std::move(extras.FTPPort);
    request.SnapshotID = std::move(extras.SnapshotID);
    request.NodeServerID = extras.NodeServerID;
    return request;
}

TEST(RecoveryRepoURL, AddressOfEachTarget) {
    Config cfg;
    cfg.backupLocalPath = "/var/backups/tamrel";
    RecoveryHandler handler{.cfg = &cfg};
    struct Case {
        RecoveryRequest request;
        std::string want;
    } cases[] = {
        {recovery("ftp", {.FTPHost = "ftp.example.test", .FTPUser = "bk"}),
         "sftp://bk@ftp.example.test:22/backups/_panel"},
        {recovery("sftp", {.FTPHost = "10.0.0.5", .FTPUser = "bk", .FTPPath = "/data/restic/"},
                  {.FTPPort = "23", .NodeServerID = 7}),
         "sftp://bk@10.0.0.5:23/data/restic/_node_7"},
        {recovery("local"), "/var/backups/tamrel/_panel"},
        {recovery("anything", {}, {.NodeServerID = 3}), "/var/backups/tamrel/_node_3"},
        {recovery("s3", {.S3Bucket = "b", .S3Path = "/x/y/", .S3Endpoint = "192.0.2.20:9000/"}),
         "s3:192.0.2.20:9000/b/x/y/_panel"},
    };
    // The cases have no names, so the wanted address doubles as the label of a failure.
    for (const Case& c : cases) EXPECT_EQ(handler.repoURL(c.request), c.want) << c.want;

    // buildEnv uses the address it is handed and does not derive it again: this request has no
    // bucket, yet the repository entry keeps "b".
    RecoveryRequest s3 = recovery("s3", {.S3AccessKey = "ak", .S3SecretKey = "sk"});
    s3.ResticPassword = "pw";
    ResticEnv env = handler.buildEnv("s3:x/b/_panel", s3);
    // A superset match, so further environment entries do not break the test.
    EXPECT_THAT(env,
                ::testing::IsSupersetOf({"RESTIC_REPOSITORY=s3:x/b/_panel", "RESTIC_PASSWORD=pw",
                                         "AWS_ACCESS_KEY_ID=ak", "AWS_SECRET_ACCESS_KEY=sk"}));
}

TEST(RecoveryRequestCheck, HostileAddressPartsAreRefused) {
    auto sftp = [](std::string host, std::string user, std::string port) {
        return recovery("sftp", {.FTPHost = host, .FTPUser = user}, {.FTPPort = port});
    };
    // The characters '@', '/' and ':' separate the parts of an sftp address, so a user or port
    // holding one would change which host or path is addressed. A leading dash could be read as a
    // command-line option. Ports 0 and 65536 lie just outside the range 1 to 65535, while an empty
    // port is accepted and later becomes 22.
    struct Case {
        RecoveryRequest request;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {sftp("backup.example.test", "bk", ""), nullptr},
        {sftp("backup.example.test", "bk.user-1", "2222"), nullptr},
        {sftp("-oProxyCommand=x", "bk", ""), "invalid sftp host"},
        {sftp("h", "evil@other.test", ""), "invalid sftp user"},
        {sftp("h", "a/b", ""), "invalid sftp user"},
        {sftp("h", "a:1", ""), "invalid sftp user"},
        {sftp("h", "-oProxyCommand", ""), "invalid sftp user"},
        {sftp("h", "", ""), "invalid sftp user"},
        {sftp("h", "bk", "22@other.test"), "invalid sftp port"},
        {sftp("h", "bk", "22/x"), "invalid sftp port"},
        {sftp("h", "bk", "0"), "invalid sftp port"},
        {sftp("h", "bk", "65536"), "invalid sftp port"},
        // Local and S3 addresses carry none of them.
        {recovery("local", {.FTPUser = "a@b"}, {.FTPPort = "x"}), nullptr},
        {recovery("local", {}, {.SnapshotID = "latest"}), nullptr},
        {recovery("local", {}, {.SnapshotID = "abcdef12"}), nullptr},
        {recovery("local", {}, {.SnapshotID = "abc"}), "invalid snapshot id"},
        {recovery("local", {}, {.SnapshotID = "--help"}), "invalid snapshot id"},
    };
    for (const Case& c : cases) {
        auto refused = checkRecoveryRequest(c.request, true);
        // The sense is inverted: the check returns a value when it refuses and nothing when it
        // accepts.
        if (c.error == nullptr) {
            EXPECT_FALSE(refused) << refused->error;
        } else {
            // Must end the test on failure, since the lines below dereference the refusal.
            ASSERT_TRUE(refused) << c.error;
            EXPECT_EQ(refused->status, 400);
            EXPECT_EQ(refused->error, c.error);
        }
    }
}

TEST(RecoveryProgressRecord, PhasesAndTheLastFiftyLines) {
    RecoveryProgress progress;
    Json idle = progress.answer();
    // Compared as dumped text, which pins the order of the keys and shows that unset fields are
    // present as empty strings or 0 rather than left out.
    EXPECT_EQ(idle["state"].dump(),
              R"({"phase":"idle","started_at":"","finished_at":"","snapshot_id":"",)"
              R"("step_current":"","step_index":0,"step_total":0,"error_message":""})");
    // Before the first line is logged the log is null, not an empty array.
    EXPECT_TRUE(idle["log"].is_null());

    ASSERT_TRUE(progress.begin(10, ""));
    // A run in progress blocks a second one, and the refused call must not alter the first: the
    // step line below still reads 7/10, not 7/6.
    EXPECT_FALSE(progress.begin(6, "other"));
    for (int i = 1; i <= 58; ++i) progress.log("line " + std::to_string(i));
    progress.setStep(7, "PostgreSQL wiederherstellen");
    progress.fail(Error("postgres restore: no postgres dump found in snapshot"));
    Json failed = progress.answer();
    EXPECT_EQ(failed["state"]["phase"], "failed");
    // A failure keeps the step at which the run stopped.
    EXPECT_EQ(failed["state"]["step_index"], 7);
    EXPECT_EQ(failed["state"]["error_message"],
              "postgres restore: no postgres dump found in snapshot");
    EXPECT_THAT(failed["state"]["finished_at"].get<std::string>(), EndsWith("Z"));
    ASSERT_EQ(failed["log"].size(), 50u);
    // The space before "line" matters: entries begin with a time stamp, and the text follows it
    // after a space.
    EXPECT_THAT(failed["log"][0].get<std::string>(), EndsWith(" line 11"));
    EXPECT_THAT(failed["log"][48].get<std::string>(),
                EndsWith(" step 7/10: PostgreSQL wiederherstellen"));
    EXPECT_THAT(failed["log"][49].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{2}:[0-9]{2}:[0-9]{2} ERROR: postgres restore: .*"));

    // A new run starts with an empty log.
    ASSERT_TRUE(progress.begin(6, "abcdef12"));
    // No step was set in this run, so the index of 6 checked below comes from done() moving it to
    // the total given to begin().
    progress.done();
    Json done = progress.answer();
    EXPECT_EQ(done["state"]["step_current"], "done");
    EXPECT_EQ(done["state"]["step_index"], 6);
    EXPECT_EQ(done["state"]["snapshot_id"], "abcdef12");
    EXPECT_EQ(done["log"].size(), 1u);
}

// An answer of `method` for `body`: status and envelope.
std::pair<int, Json> answer(void (RecoveryHandler::*method)(http::Context&) const,
                            const RecoveryHandler& handler, const std::string& body) {
    // Declared before the context that is built on it, so it is destroyed after it.
    test::FakeRequest source;
    source.bodyText = body;
    // The handler is called directly rather than through the router, so one method and path serve
    // for every route tested here.
    http::Context ctx(http::Method::post, "/api/v1/recovery/x", source);
    (handler.*method)(ctx);
    return {ctx.status(), Json::parse(ctx.responseBody())};
}

TEST(RecoveryRoutes, RefusalsBeforeAnyRun) {
    Config cfg;
    RecoveryHandler handler{.cfg = &cfg};
    // Not the panel host: refused before the body is read.
    auto [notPanel, notPanelBody] = answer(&RecoveryHandler::RestorePanel, handler, "{");
    // The body "{" is not valid JSON; had it been parsed first, the answer would have been 400
    // instead of 403.
    EXPECT_EQ(notPanel, 403);
    EXPECT_EQ(notPanelBody["error"], "not panel host");

    auto [noNode, noNodeBody] = answer(&RecoveryHandler::RestoreNode, handler,
                                       R"({"target":"local","restic_password":"pw"})");
    EXPECT_EQ(noNode, 400);
    EXPECT_EQ(noNodeBody["error"], "node_server_id required");
    EXPECT_EQ(noNodeBody["message"], "node_server_id fehlt");

    // The port is text; a number does not bind.
    auto [numberPort, numberPortBody] =
        answer(&RecoveryHandler::ListSnapshots, handler,
               R"({"target":"sftp","restic_password":"pw","ftp_port":22})");
    // The refusal comes from binding the body, before the port's range is looked at: 22 itself
    // would be a valid port.
    EXPECT_EQ(numberPort, 400);
    EXPECT_EQ(numberPortBody["message"], "Ungültige Anfrage");

    auto [hostile, hostileBody] = answer(
        &RecoveryHandler::Preview, handler,
        R"({"target":"ftp","restic_password":"pw","ftp_host":"a.test","ftp_user":"x@evil.test"})");
    // Target "ftp" goes through the same user check as "sftp", and its error text says sftp as
    // well.
    EXPECT_EQ(hostile, 400);
    EXPECT_EQ(hostileBody["error"], "invalid sftp user");
    // None of the refused requests may have begun a run, or the phase would no longer be idle.
    EXPECT_EQ(handler.progress->answer()["state"]["phase"], "idle");
}

}  // namespace
}  // namespace tamrel::backup::dr
