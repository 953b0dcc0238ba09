// The agent's environment file: its reader and its four writers on the real path, with the
// file's edge cases, concurrent writers and values that would add or swallow keys.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/atomic_write.hpp"
#include "roles/agent_env.hpp"
#include "roles/role_tables.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

// Seeds the environment file, runs the reader or a writer on it and compares the resulting text
// byte for byte. The file is removed before each test, so a test that needs one calls seed()
// first. The three update functions are judged by the file alone, while upsertEnvVar() also
// returns an error or whether it changed something. The last test lets threads share the file and
// reads it back after they have all ended.
constexpr const char* agentEnvPath = agentpaths::agentEnv();

class AgentEnvTest : public ::testing::Test {
  protected:
    void SetUp() override { shell("mkdir -p /etc/tamrel && rm -f /etc/tamrel/agent.env"); }

    // A failed ASSERT leaves only this function; the calling test goes on and then fails on its
    // own comparisons.
    static void seed(const std::string& text) {
        ASSERT_TRUE(fs::writeFileAtomic(agentEnvPath, text, 0600));
    }
};

TEST_F(AgentEnvTest, EveryWriterOnTheFilesEdgeCases) {
    struct Case {
        const char* name;
        std::string before;
        // This writer normalizes the file: it replaces every line of the key, drops carriage
        // returns and ends the last line with a line feed.
        std::string afterRoles;  // updateAgentEnvRoles("web")
        // This one replaces the first line of the key only and leaves the other lines' bytes
        // alone. An absent key is appended after a line feed of its own and without one at the
        // end, so a file that already ends in a line feed gets an empty line before the key.
        std::string afterKey;    // updateAgentEnvKey("SERVER_ROLES", "web")
    };
    const std::vector<Case> cases = {
        {"two lines of the key", "A=1\nSERVER_ROLES=dns\nB=2\nSERVER_ROLES=mail\n",
         "A=1\nSERVER_ROLES=web\nB=2\nSERVER_ROLES=web\n",
         "A=1\nSERVER_ROLES=web\nB=2\nSERVER_ROLES=mail\n"},
        {"carriage returns", "A=1\r\nSERVER_ROLES=dns\r\nB=2\r\n", "A=1\nSERVER_ROLES=web\nB=2\n",
         "A=1\r\nSERVER_ROLES=web\nB=2\r\n"},
        {"a leading blank is another key", " SERVER_ROLES=dns\n",
         " SERVER_ROLES=dns\nSERVER_ROLES=web\n", " SERVER_ROLES=dns\n\nSERVER_ROLES=web"},
        {"no last line feed", "A=1\nB=2", "A=1\nB=2\nSERVER_ROLES=web\n",
         "A=1\nB=2\nSERVER_ROLES=web"},
        {"an empty file", "", "SERVER_ROLES=web\n", "\nSERVER_ROLES=web"},
        {"a prefix is not the key", "SERVER_ROLES_OLD=x\n",
         "SERVER_ROLES_OLD=x\nSERVER_ROLES=web\n", "SERVER_ROLES_OLD=x\n\nSERVER_ROLES=web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(c.before);
        roles::updateAgentEnvRoles("web");
        EXPECT_EQ(fileText(agentEnvPath), c.afterRoles);
        // Seeded again, since the first writer has already changed the file and both must start
        // from the same text.
        seed(c.before);
        roles::updateAgentEnvKey("SERVER_ROLES", "web");
        EXPECT_EQ(fileText(agentEnvPath), c.afterKey);
    }
}

TEST_F(AgentEnvTest, ReaderTakesTheFirstLineTrimmedAndKeepsQuotes) {
    // The first line starts with a blank after AGENT_TOKEN and so names another key; the third is
    // the first real match. Its value loses the outer blanks and the carriage return but keeps the
    // quotes, and the later mail line is ignored.
    seed(
        "AGENT_TOKEN=t\n SERVER_ROLES=dns\nSERVER_ROLES= \"web,dns\" \r\nSERVER_ROLES=mail\n"
        "WEBSERVER=\n");
    std::string roles = roles::readAgentEnvKey("SERVER_ROLES");
    EXPECT_EQ(roles, "\"web,dns\"");
    // So its first and last elements name no role.
    for (const std::string& element : roles::roleElements(roles)) {
        EXPECT_FALSE(roles::rolePackages().contains(element)) << element;
    }
    // An empty value and an absent key read the same, so a caller cannot tell them apart by the
    // reader.
    EXPECT_EQ(roles::readAgentEnvKey("WEBSERVER"), "");
    EXPECT_EQ(roles::readAgentEnvKey("PDNS_API_KEY"), "");

    seed(" SERVER_ROLES=dns\n");
    EXPECT_EQ(roles::readAgentEnvKey("SERVER_ROLES"), "");
}

TEST_F(AgentEnvTest, OnlyExactRoleNamesCount) {
    std::vector<std::string> named;
    // Blanks around an element are cut off, so web counts. Dns fails on its capital letter, and
    // foo, the empty element and standalone are no keys of the package table.
    for (const std::string& element : roles::roleElements(" web , Dns,foo,,standalone ")) {
        if (roles::rolePackages().contains(element)) named.push_back(element);
    }
    EXPECT_EQ(named, std::vector<std::string>{"web"});
    EXPECT_EQ(roles::rolePackages().at("web").size(), 46u);
    // at() throws for an unknown key, so backup has to be in the table, with an empty list of
    // services.
    EXPECT_EQ(roles::roleServices().at("backup").size(), 0u);
}

TEST_F(AgentEnvTest, NoWriterCreatesTheFile) {
    roles::updateAgentEnvRoles("web");
    roles::updateAgentEnvWebserver("nginx");
    roles::updateAgentEnvKey("PDNS_API_KEY", "k");
    auto upserted = roles::upsertEnvVar(agentEnvPath, "AGENT_BIND_ADDR", "127.0.0.1");
    // Only this writer reports the absent file; the three before it return without a sign.
    EXPECT_FALSE(upserted);
    EXPECT_NE(runShell("test -e /etc/tamrel/agent.env").status, 0);
    EXPECT_EQ(roles::readAgentEnvKey("SERVER_ROLES"), "");
}

TEST_F(AgentEnvTest, UpsertWritesOnlyAChange) {
    // The carriage return serves as a marker: it survives as long as nothing is written, and the
    // real change further down removes it.
    seed("AGENT_TOKEN=t\r\nAGENT_BIND_ADDR=10.0.0.1\n");
    auto same = roles::upsertEnvVar(agentEnvPath, "AGENT_BIND_ADDR", "10.0.0.1");
    ASSERT_TRUE(same);
    // The outer result tells success, the inner one whether the file was changed.
    EXPECT_FALSE(*same);
    auto empty = roles::upsertEnvVar(agentEnvPath, "AGENT_TRUSTED_SOURCE", "");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty) << "an absent key and an empty value are equal";
    EXPECT_EQ(fileText(agentEnvPath), "AGENT_TOKEN=t\r\nAGENT_BIND_ADDR=10.0.0.1\n");

    auto changed = roles::upsertEnvVar(agentEnvPath, "AGENT_BIND_ADDR", "127.0.0.1");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(*changed);
    EXPECT_EQ(fileText(agentEnvPath), "AGENT_TOKEN=t\nAGENT_BIND_ADDR=127.0.0.1\n");
}

TEST_F(AgentEnvTest, RewriteKeepsModeOwnerAndLinesAfterALongOne) {
    // 204,800 characters after the equals sign, far beyond a usual line buffer; a reader with a
    // fixed one would split the line or lose what follows it.
    const std::string longLine = "COMMENT_LIKE=" + std::string(200 * 1024, 'x');
    seed("AGENT_TOKEN=t\n" + longLine + "\nSERVER_ROLES=dns\nAFTER=1\n");
    const std::string filesBefore = runShell("ls /etc/tamrel").output;
    // A rename puts a new file in place of the old one, so owner, group and mode last only if the
    // writer carries them over. The ids are unlike those of the test's own process, which makes a
    // loss visible.
    ASSERT_EQ(::chown(agentEnvPath, 1234, 5678), 0);
    ASSERT_EQ(::chmod(agentEnvPath, 0640), 0);

    roles::updateAgentEnvRoles("web");
    EXPECT_EQ(fileText(agentEnvPath),
              "AGENT_TOKEN=t\n" + longLine + "\nSERVER_ROLES=web\nAFTER=1\n");
    EXPECT_EQ(modeOf(agentEnvPath), 0640);
    struct stat st {};
    ASSERT_EQ(::stat(agentEnvPath, &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // Written aside and renamed: no temporary file stays behind.
    EXPECT_EQ(runShell("ls /etc/tamrel").output, filesBefore);
}

TEST_F(AgentEnvTest, ValuesThatWouldChangeOtherKeysAreRefused) {
    const std::string before = "AGENT_TOKEN=t\nSERVER_ROLES=dns\n";
    // The first five hold control characters: line feed, carriage return, tab, NUL and DEL. The
    // NUL needs the explicit length 4, as the constructor would otherwise stop at it and yield the
    // harmless value we. In the last one a blank stands before the open quote and must not hide
    // it.
    const std::vector<std::string> refused = {
        "web\nAGENT_TOKEN=attacker",
        "web\rNGINX_RELOAD_CMD=x",
        "web\tdns",
        std::string("we\0b", 4),
        "web\x7f",
        "web\\",  // a final backslash joins the next line for the service manager
        "\"web",  // so does a quote left open
        " 'web,dns",
    };
    for (const std::string& value : refused) {
        SCOPED_TRACE(value);
        seed(before);
        // These three give no error to check, so their refusal shows only in the unchanged text
        // compared at the end of the round.
        roles::updateAgentEnvRoles(value);
        roles::updateAgentEnvWebserver(value);
        roles::updateAgentEnvKey("PDNS_API_KEY", value);
        auto upserted = roles::upsertEnvVar(agentEnvPath, "AGENT_BIND_ADDR", value);
        ASSERT_FALSE(upserted);
        EXPECT_EQ(upserted.error().code(), ErrorCode::invalidInput);
        EXPECT_EQ(fileText(agentEnvPath), before);
    }
    // Quotes that close are written as they are.
    seed(before);
    roles::updateAgentEnvRoles("\"web,dns\"");
    EXPECT_EQ(roles::readAgentEnvKey("SERVER_ROLES"), "\"web,dns\"");
}

TEST_F(AgentEnvTest, ConcurrentWritersNeverLoseAChange) {
    seed("AGENT_TOKEN=t\n");
    constexpr int writers = 8;
    constexpr int rounds = 25;
    std::vector<std::thread> threads;
    // Writers 0, 3 and 6 use upsertEnvVar(), 1, 4 and 7 updateAgentEnvKey(), and 2 and 5
    // updateAgentEnvRoles(). Each rewrites the whole file, so two that started from the same old
    // text would drop each other's line.
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int r = 0; r < rounds; ++r) {
                std::string value = fmt::format("{}", r);
                switch (w % 3) {
                    case 0:
                        (void)roles::upsertEnvVar(agentEnvPath, fmt::format("KEY_{}", w), value);
                        break;
                    case 1:
                        roles::updateAgentEnvKey(fmt::format("KEY_{}", w), value);
                        break;
                    default:
                        roles::updateAgentEnvRoles(fmt::format("web{}", w));
                        break;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(roles::readAgentEnvKey("AGENT_TOKEN"), "t");
    for (int w = 0; w < writers; ++w) {
        if (w % 3 == 2) continue;
        // Each of these keys has a single writer whose rounds run in order, so its last value, 24,
        // must remain.
        EXPECT_EQ(roles::readAgentEnvKey(fmt::format("KEY_{}", w)), fmt::format("{}", rounds - 1))
            << w;
    }
    // Writers 2 and 5 share this key and either may come last, so only its presence can be
    // checked.
    EXPECT_NE(roles::readAgentEnvKey("SERVER_ROLES"), "");
}

}  // namespace
}  // namespace tamrel::test
