// The take-up policies of Postfix's and Dovecot's changes under the recording runner, on scratch
// files: the commands each policy runs, in order, and which failures put the files back.
#include "core/txn/reloaded_change.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/postfix/postfix_with_dovecot.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;
using Step = ServiceRefusal::Step;

// Full argument lists, because they serve twice: as the command the recorder is told to fail and
// as the expected entries in its calls, which are compared word for word.
const Args postfixCheck = {"postfix", "check"};
const Args doveconf = {"doveconf", "-n"};

Args systemctl(std::string verb, std::string unit) {
    return {"systemctl", std::move(verb), std::move(unit)};
}

// The output ends in a line feed, yet the refusal's `said` is expected to be plain "refused", so
// the text has to arrive trimmed.
const exec::RunResult failed{.exitCode = 1, .out = "refused\n"};

// Postfix's and Dovecot's files in a scratch directory: the change rewrites main.cf and adds a
// snippet beside Dovecot's.
struct ScratchMail {
    // Must stay the first member: the initializers below write files through it, and members are
    // initialized in declaration order.
    test::TempDir dir;
    // Only main.cf is created here. The other paths are just names of files that do not exist, so
    // the changes run with them absent.
    postfix::ChangePaths postfixPaths{.mainCf = dir.write("postfix/main.cf", "old\n"),
                                      .masterCf = dir / "postfix/master.cf",
                                      .sniMap = dir / "postfix/sni",
                                      .sniMapDb = dir / "postfix/sni.db",
                                      .sniDir = dir / "postfix/sni.d"};
    // Writing one old snippet creates conf.d, and the parent of its path is the directory handed
    // to the change.
    dovecot::ChangePaths dovecotPaths{
        .confDir = std::filesystem::path(dir.write("conf.d/10-old.conf", "old\n")).parent_path()};
    // Absent at the start, so putting back means removing this file, while main.cf needs its old
    // content again.
    std::string snippet = dir / "conf.d/90-new.conf";

    // The step captures `this`, so the ScratchMail has to outlive the change that runs it. It
    // touches one file of each service, which lets a single step serve both the Postfix tests and
    // the combined one.
    ServiceChangeStep write() {
        return writing([this]() -> Result<void> {
            dir.write("postfix/main.cf", "new\n");
            dir.write("conf.d/90-new.conf", "new\n");
            return {};
        });
    }

    // Not the negation of asBefore(): with main.cf restored but the snippet left behind, both
    // return false, so a half-done restore fails whichever of them is expected.
    bool changed() const {
        return test::fileText(postfixPaths.mainCf) == "new\n" && std::filesystem::exists(snippet);
    }
    bool asBefore() const {
        return test::fileText(postfixPaths.mainCf) == "old\n" && !std::filesystem::exists(snippet);
    }
};

TEST(TakeUpPolicy, EachPolicyRunsItsCommandsAndARefusalPutsTheFilesBack) {
    struct Case {
        const char* name;
        TakeUpPolicy policy;
        Args failing;  // the command that fails; empty: none
        Calls calls;
        std::optional<Step> refusedAt;  // unset: applied
        // The command that failed although the change was kept. It stays unset when a fallback
        // succeeded, as in the row where the reload fails and the restart then works.
        std::optional<Args> failedTakeUp;
    };
    // An empty policy checks, reloads and puts back on failure. keepOnFailure covers the take-up
    // only: a failed check still refuses the change. A failing is-active counts as "stopped" and
    // not as a refusal, so that row ends applied with no reload.
    const Case cases[] = {
        {"checked reload",
         {},
         {},
         {postfixCheck, systemctl("reload", "postfix")},
         std::nullopt,
         std::nullopt},
        {"refused by the check",
         {.keepOnFailure = true},
         postfixCheck,
         {postfixCheck},
         Step::check,
         std::nullopt},
        // The files go back and the unit loads them again.
        {"refused reload",
         {},
         systemctl("reload", "postfix"),
         {postfixCheck, systemctl("reload", "postfix"), systemctl("reload", "postfix")},
         Step::reload,
         std::nullopt},
        {"kept after a failed reload",
         {.check = false, .keepOnFailure = true},
         systemctl("reload", "postfix"),
         {systemctl("reload", "postfix")},
         std::nullopt,
         systemctl("reload", "postfix")},
        {"files alone", {.check = false, .by = TakeUp::none}, {}, {}, std::nullopt, std::nullopt},
        {"not reloaded while stopped",
         {.by = TakeUp::reloadWhenActive},
         {"systemctl", "is-active", "--quiet", "postfix"},
         {postfixCheck, {"systemctl", "is-active", "--quiet", "postfix"}},
         std::nullopt,
         std::nullopt},
        {"reloaded while running",
         {.by = TakeUp::reloadWhenActive},
         {},
         {postfixCheck,
          {"systemctl", "is-active", "--quiet", "postfix"},
          systemctl("reload", "postfix")},
         std::nullopt,
         std::nullopt},
        {"restarted when the reload failed",
         {.by = TakeUp::reloadElseRestart, .keepOnFailure = true},
         systemctl("reload", "postfix"),
         {postfixCheck, systemctl("reload", "postfix"), systemctl("restart", "postfix")},
         std::nullopt,
         std::nullopt},
        {"reload or restart",
         {.by = TakeUp::reloadOrRestart, .keepOnFailure = true},
         {},
         {postfixCheck, systemctl("reload-or-restart", "postfix")},
         std::nullopt,
         std::nullopt},
        {"failed restart kept",
         {.by = TakeUp::restart, .keepOnFailure = true},
         systemctl("restart", "postfix"),
         {postfixCheck, systemctl("restart", "postfix")},
         std::nullopt,
         systemctl("restart", "postfix")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMail mail;
        // A new recorder for each case, since calls add up. It is not passed to applyChange, so it
        // has to exist before that call. Commands without a set answer succeed, which is why rows
        // with no failing command end applied.
        exec::RecordingRunner recorder;
        if (!c.failing.empty()) recorder.answer(c.failing, failed);

        // The step also writes into Dovecot's directory, which Postfix's paths do not name.
        // Without alsoCapture a refusal would leave the new snippet in place and asBefore() would
        // fail.
        auto applied = postfix::applyChange({.takeUp = c.policy,
                                             .paths = mail.postfixPaths,
                                             .alsoCapture = {mail.dovecotPaths.confDir}},
                                            mail.write());

        // Compared ahead of the branch so that refused and applied cases both have their order
        // checked; one command too many fails as well.
        EXPECT_EQ(recorder.calls(), c.calls);
        if (c.refusedAt) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().step, *c.refusedAt);
            EXPECT_EQ(applied.error().said, "refused");
            EXPECT_TRUE(mail.asBefore());
            // A refused result holds no value, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(applied) << applied.error().error.text();
        EXPECT_TRUE(mail.changed());
        // Asserted first so that the next line dereferences a failed take-up only when there is
        // one.
        ASSERT_EQ(applied->failedTakeUp.has_value(), c.failedTakeUp.has_value());
        if (c.failedTakeUp) EXPECT_EQ(applied->failedTakeUp->argv, *c.failedTakeUp);
    }
}

TEST(TakeUpPolicy, AChangeThatWritesNothingIsNeitherCheckedNorTakenUp) {
    ScratchMail mail;
    exec::RecordingRunner recorder;
    // The policy asks for a restart and leaves the check on, so the empty call list can only come
    // from the step reporting that it made nothing.
    auto applied =
        dovecot::applyChange({.takeUp = {.by = TakeUp::restart}, .paths = mail.dovecotPaths},
                             [] { return Result<ChangeMade>(ChangeMade::nothing); });
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->made, ChangeMade::nothing);
    EXPECT_TRUE(recorder.calls().empty());
}

// A change inside another change of Dovecot's files runs under the lock the outer one holds, and
// its refusal puts back its own files only.
TEST(TakeUpPolicy, AChangeInsideAnotherPutsBackItsOwnFiles) {
    ScratchMail mail;
    exec::RecordingRunner recorder;
    // Makes the inner change fail at its check, where its keepOnFailure does not help.
    recorder.answer(doveconf, failed);
    bool innerPutBack = false;
    auto outer = dovecot::applyChange(
        {.takeUp = {.check = false, .by = TakeUp::none}, .paths = mail.dovecotPaths},
        writing([&]() -> Result<void> {
            // Written before the inner change starts, so "outer" is the state the inner one has to
            // return to. Finding "old" at the end would mean it had undone the outer change's work
            // too.
            mail.dir.write("conf.d/10-old.conf", "outer\n");
            auto inner = dovecot::applyChange(
                {.takeUp = {.by = TakeUp::reloadOrRestart, .keepOnFailure = true},
                 .paths = mail.dovecotPaths,
                 .lockHeld = true,
                 .afterPutBack = [&](const ServiceRefusal&) { innerPutBack = true; }},
                writing([&]() -> Result<void> {
                    mail.dir.write("conf.d/90-new.conf", "new\n");
                    return {};
                }));
            // The inner refusal is only looked at, not returned. The outer step reports success,
            // so the outer change keeps what it wrote.
            EXPECT_FALSE(inner);
            return {};
        }));
    ASSERT_TRUE(outer);
    EXPECT_TRUE(innerPutBack);
    // The outer policy has neither check nor take-up, so the one command is the inner check. No
    // reload follows the inner put-back, because the refusal came before any take-up.
    EXPECT_EQ(recorder.calls(), Calls{doveconf});
    EXPECT_EQ(test::fileText(mail.dir / "conf.d/10-old.conf"), "outer\n");
    EXPECT_FALSE(std::filesystem::exists(mail.snippet));
}

// Postfix and Dovecot changed together: both checks, then both take-ups, in that order; a refusal
// names the service by `which` and puts both services' files back.
TEST(TakeUpPolicy, PostfixAndDovecotTogether) {
    struct Case {
        const char* name;
        Args failing;
        Calls calls;
        std::optional<Step> refusedAt;
        // 0 stands for Postfix and 1 for Dovecot; the applied row leaves it out because it is read
        // only after a refusal.
        size_t which = 0;
    };
    // In the last row Postfix's own reload succeeded, so it already runs on the new files. That is
    // why the put-back is followed by reloads of both units, making six commands: two checks, two
    // reloads, two reloads again.
    const Case cases[] = {
        {"applied",
         {},
         {postfixCheck, doveconf, systemctl("reload", "postfix"), systemctl("reload", "dovecot")},
         std::nullopt},
        {"refused by Postfix", postfixCheck, {postfixCheck}, Step::check, 0},
        {"refused by Dovecot", doveconf, {postfixCheck, doveconf}, Step::check, 1},
        // Both files go back, and both units load them again.
        {"Dovecot's reload refused",
         systemctl("reload", "dovecot"),
         {postfixCheck, doveconf, systemctl("reload", "postfix"), systemctl("reload", "dovecot"),
          systemctl("reload", "postfix"), systemctl("reload", "dovecot")},
         Step::reload,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchMail mail;
        exec::RecordingRunner recorder;
        if (!c.failing.empty()) recorder.answer(c.failing, failed);

        // Neither side names a policy, so both use the default. Each service's files are covered
        // by its own paths, so alsoCapture is not needed here.
        auto applied = postfix::applyWithDovecot({.paths = mail.postfixPaths},
                                                 {.paths = mail.dovecotPaths}, mail.write());

        EXPECT_EQ(recorder.calls(), c.calls);
        if (c.refusedAt) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error().step, *c.refusedAt);
            EXPECT_EQ(applied.error().which, c.which);
            // Checks both services' files whichever of them refused: a Dovecot refusal must also
            // bring back Postfix's main.cf.
            EXPECT_TRUE(mail.asBefore());
        } else {
            ASSERT_TRUE(applied);
            EXPECT_TRUE(mail.changed());
        }
    }
}

}  // namespace
}  // namespace tamrel
