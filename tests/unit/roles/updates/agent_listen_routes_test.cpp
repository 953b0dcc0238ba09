// The agent's bind address and trusted source: what each mode records in the environment file,
// when that counts as a change, the firewall reconciled under the recording runner, and each
// refusal.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/fs/read_file.hpp"
#include "roles/updates/agent_bind_mode.hpp"
#include "roles/updates/agent_trusted_source.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::roles {
namespace {

// Runs setAgentBindMode once per row in a fresh directory and compares three results: the answer
// or refusal, the message, and the environment file afterwards. An unchanged or refused row
// expects the file's former bytes back.
TEST(AgentBindMode, ModesAgainstTheRecordedAddress) {
    struct Case {
        const char* before;  // nullptr: no file
        const char* mode;
        int status;  // 200, or the refusal's
        // Left nullptr in the refusal rows, whose branch below reads only status and message.
        const char* answer;
        const char* message;
        const char* after;
    };
    const Case cases[] = {
        {"AGENT_PORT=50000\n", "local", 200, R"({"changed":true,"bind_addr":"127.0.0.1"})",
         "Bind-Adresse aktualisiert, Agent startet neu",
         "AGENT_PORT=50000\nAGENT_BIND_ADDR=127.0.0.1\n"},
        {"AGENT_BIND_ADDR=127.0.0.1\n", "all", 200, R"({"changed":true,"bind_addr":""})",
         "Bind-Adresse aktualisiert, Agent startet neu", "AGENT_BIND_ADDR=\n"},
        {"AGENT_BIND_ADDR=0.0.0.0\n", "auto-local", 200,
         R"({"changed":false,"bind_addr":"0.0.0.0"})", "bind address already configured",
         "AGENT_BIND_ADDR=0.0.0.0\n"},
        {"AGENT_PORT=50000\n", "auto-local", 200, R"({"changed":true,"bind_addr":"127.0.0.1"})",
         "Bind-Adresse aktualisiert, Agent startet neu",
         "AGENT_PORT=50000\nAGENT_BIND_ADDR=127.0.0.1\n"},
        {"AGENT_BIND_ADDR= 127.0.0.1 \n", "local", 200,
         R"({"changed":false,"bind_addr":"127.0.0.1"})", "unchanged",
         "AGENT_BIND_ADDR= 127.0.0.1 \n"},
        {"AGENT_PORT=50000\n", "public", 400, nullptr, "", "AGENT_PORT=50000\n"},
        // The file is read before the mode is looked at.
        {nullptr, "public", 500, nullptr, "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + (c.before ? c.before : "(none)"));
        test::TempDir dir;
        const std::string env = dir / "agent.env";
        if (c.before) dir.write("agent.env", c.before);
        auto set = setAgentBindMode(c.mode, env);
        if (c.status == 200) {
            ASSERT_TRUE(set) << set.error().error;
            EXPECT_EQ(dumpJson(toJson(set->answer)), c.answer);
            EXPECT_EQ(set->message, c.message);
        } else {
            ASSERT_FALSE(set);
            EXPECT_EQ(set.error().status, c.status);
            EXPECT_EQ(set.error().message, c.message);
        }
        auto after = fs::readFile(env);
        // Turning both sides into optionals keeps a missing file apart from an empty one. The
        // nullptr row thereby also proves that a failed read does not leave a newly created file
        // behind.
        EXPECT_EQ(after ? std::optional<std::string>(*after) : std::nullopt,
                  c.after ? std::optional<std::string>(c.after) : std::nullopt);
    }
}

using Args = std::vector<std::string>;

// Looks for a single call that holds both "add" and the word as whole arguments. Listing or
// deleting a rule does not count, nor does a word that is merely part of a longer argument.
bool ranRuleWith(const std::vector<Args>& calls, const std::string& word) {
    return std::ranges::any_of(calls, [&](const Args& call) {
        return std::ranges::find(call, "add") != call.end() &&
               std::ranges::find(call, word) != call.end();
    });
}

// The ruleset is saved only when a rule changed.
TEST(AgentTrustedSource, RecordsThenReconcilesTheAgentRule) {
    test::TempDir dir;
    Config cfg;
    // The rule text answered in the second block names this same port; if the two differ, that
    // rule no longer stands for the agent's own.
    cfg.agentPort = "50000";
    const std::string env = dir.write("agent.env", "AGENT_PORT=50000\n");
    // Only a path so far: the file does not exist until a save creates it, which is what the
    // checks below rely on.
    const std::string ruleset = dir / "nftables.conf";
    {
        // Each block has its own recorder, so calls() holds only the commands of that block. The
        // directory and the environment file are shared, so the order of the blocks matters.
        exec::RecordingRunner recorder;
        recorder.answer({"nft", "list", "ruleset"},
                        exec::RunResult{.exitCode = 0, .out = "table inet filter {\n}\n"});
        auto set = setAgentTrustedSource(cfg, "controller", "::ffff:203.0.113.9", env, ruleset);
        ASSERT_TRUE(set) << set.error().error;
        EXPECT_EQ(dumpJson(toJson(*set)), R"({"changed":true,"trusted_source":"203.0.113.9"})");
        EXPECT_TRUE(ranRuleWith(recorder.calls(), "203.0.113.9"));
        EXPECT_EQ(fs::readFile(env).value_or(""),
                  "AGENT_PORT=50000\nAGENT_TRUSTED_SOURCE=203.0.113.9\n");
        // The saved file is the listing behind a fixed head. Its "flush ruleset" makes loading the
        // file replace the rules in force instead of adding to them.
        EXPECT_EQ(fs::readFile(ruleset).value_or("<none>"),
                  "#!/usr/sbin/nft -f\nflush ruleset\n\ntable inet filter {\n}\n");
    }
    // Removes the first block's save, so that a file found later could only come from a new one.
    std::filesystem::remove(ruleset);
    {
        // Opened while the open rule is in place already and recorded: nothing changes.
        dir.write("agent.env", "AGENT_TRUSTED_SOURCE=\n");
        exec::RecordingRunner recorder;
        // The short key {"nft"} answers every nft command, whatever its arguments. The listed rule
        // has no source address, which is the open state.
        recorder.answer({"nft"}, exec::RunResult{.exitCode = 0,
                                                 .out = "\t\ttcp dport 50000 accept comment "
                                                        "\"tamrel-agent\" # handle 7\n"});
        // A peer is passed here as well, but "open" does not record it: the trusted source stays
        // empty.
        auto set = setAgentTrustedSource(cfg, "open", "203.0.113.9", env, ruleset);
        ASSERT_TRUE(set) << set.error().error;
        EXPECT_EQ(dumpJson(toJson(*set)), R"({"changed":false,"trusted_source":""})");
        EXPECT_FALSE(ranRuleWith(recorder.calls(), "accept"));
        EXPECT_FALSE(std::filesystem::exists(ruleset));
    }
    {
        exec::RecordingRunner recorder;
        recorder.answer({"nft"}, exec::RunResult{.exitCode = 1, .err = "no such table\n"});
        // The file still holds the empty value from the block above, so this call replaces an
        // existing line rather than appending one.
        auto set = setAgentTrustedSource(cfg, "controller", "198.51.100.4", env, ruleset);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().status, 500);
        EXPECT_EQ(set.error().message, "firewall reconcile failed");
        // Recorded before the firewall was asked.
        EXPECT_EQ(fs::readFile(env).value_or(""), "AGENT_TRUSTED_SOURCE=198.51.100.4\n");
        EXPECT_FALSE(std::filesystem::exists(ruleset));
    }
}

// Neither a loopback peer, an empty peer nor an unknown mode may leave a trace: no command is run
// and the file keeps its bytes. The third row has a routable peer, so its refusal can only come
// from the mode.
TEST(AgentTrustedSource, RefusedBeforeAnythingChanges) {
    struct Case {
        const char* mode;
        const char* peer;
        const char* error;
    };
    const Case cases[] = {
        {"controller", "127.0.0.1",
         "cannot determine a routable controller source IP (got '127.0.0.1')"},
        {"controller", "", "cannot determine a routable controller source IP (got '')"},
        {"closed", "203.0.113.9", "invalid mode (controller|open)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        test::TempDir dir;
        const std::string env = dir.write("agent.env", "AGENT_PORT=50000\n");
        exec::RecordingRunner recorder;
        auto set = setAgentTrustedSource(Config{}, c.mode, c.peer, env, dir / "nftables.conf");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().status, 400);
        EXPECT_EQ(set.error().error, c.error);
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_EQ(fs::readFile(env).value_or(""), "AGENT_PORT=50000\n");
    }
}

}  // namespace
}  // namespace tamrel::roles
