// The closed distribution list rule in Debian's Rspamd: it installs once, replaces the rules of
// older versions, takes its change back when Rspamd's checker refuses the configuration, and
// under it only an authenticated listed sender (logged in, or passing SPF) may post to a list.

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailsvc/gateway/gateway_texts.hpp"
#include "mailsvc/restricted_lists/restricted_list_rule.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* luaFile = "/etc/rspamd/rspamd.local.lua";
constexpr const char* mapFile = "/etc/rspamd/tamrel_restricted_lists.map";
// Both uses of this text sit at the end of the expected Lua file, after exactly one blank line.
// The rule cuts trailing line feeds and then adds two, so a file ending in "local b = 2\n\n\n" and
// one ending in a single line feed give the same result, and an empty file gives "\n\n" plus the
// block.
const std::string block(mailsvc::restrictedListRuleBlock());

// good.test sends from 203.0.113.7 by its SPF record; nospf.test publishes none.
constexpr const char* senderZones =
    "server:\n"
    "  local-zone: \"good.test.\" static\n"
    "  local-data: 'good.test. TXT \"v=spf1 ip4:203.0.113.7 -all\"'\n"
    "  local-zone: \"nospf.test.\" static\n";

// The resolver and its zones are set up once for the suite, while the Lua file and the map are
// removed before each test. A test therefore starts as a first installation unless it puts its own
// files there.
class ClosedListRule : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /run/sandbox/units && touch /run/sandbox/units/rspamd.real "
            "/run/sandbox/units/unbound.real");
        // unbound on port 53 as its package has it: an earlier start moved it aside for PowerDNS.
        std::filesystem::remove("/etc/unbound/unbound.conf.d/tamrel.conf");
        // unbound reads these zones when it starts, so they are written before the start below. As
        // static local zones they are answered from this file alone, which keeps the SPF results
        // independent of outside DNS.
        put("/etc/unbound/unbound.conf.d/test-senders.conf", senderZones);
        put("/etc/rspamd/local.d/options.inc", mailsvc::rspamdResolverText(53));
        shell("systemctl start unbound");
    }

    void SetUp() override { shell("rm -f /etc/rspamd/rspamd.local.lua " + std::string(mapFile)); }
};

TEST_F(ClosedListRule, InstallsOnceAndReplacesOlderVersions) {
    mailsvc::ensureRspamdRestrictedListsRule();
    EXPECT_EQ(fileText(luaFile), "\n\n" + block);
    EXPECT_EQ(fileText(mapFile),
              "# Managed by tamrel Sitedesk — <list address> <allowed senders, comma-separated>\n");
    // A file replaced by renaming a new one over it gets another inode, so an equal inode shows
    // that the second run did not replace it even with identical text.
    const ino_t installed = inodeOf(luaFile);
    const size_t before = systemctlCalls().size();
    mailsvc::ensureRspamdRestrictedListsRule();
    EXPECT_EQ(inodeOf(luaFile), installed) << "a second run writes nothing";
    EXPECT_THAT(callsSince(before), ::testing::IsEmpty());

    put(mapFile, "list@lists.test alice@good.test\n");
    // The cut runs from the BEGIN marker through the END marker but leaves the line feed after
    // END. Together with the blank line before the block, that makes the two blank lines expected
    // between a and b.
    put(luaFile,
        "local a = 1\n\n-- TAMREL_RESTRICTED_LIST_BEGIN v2\nold rule\n"
        "-- TAMREL_RESTRICTED_LIST_END\nlocal b = 2\n");
    mailsvc::ensureRspamdRestrictedListsRule();
    EXPECT_EQ(fileText(luaFile), "local a = 1\n\n\nlocal b = 2\n\n" + block);
    EXPECT_EQ(fileText(mapFile), "list@lists.test alice@good.test\n") << "the lists stay";

    // This older form has no markers, so it must be recognised by its comment, its add_map line
    // and the register_symbol call down to the closing "})". The neighbouring lines a and b must
    // survive and end up adjacent.
    put(luaFile,
        "local a = 1\n-- tamrel: closed distribution lists\n"
        "local m = rspamd_config:add_map({url = '/x'})\n"
        "rspamd_config:register_symbol({\n  callback = function(task) end,\n})\n"
        "local b = 2\n\n\n");
    mailsvc::ensureRspamdRestrictedListsRule();
    EXPECT_EQ(fileText(luaFile), "local a = 1\nlocal b = 2\n\n" + block);
}

TEST_F(ClosedListRule, ARefusedConfigurationPutsTheLuaFileBack) {
    const std::string mine = "-- my own rule\nlocal x = 1";  // no final line feed
    put(luaFile, mine);
    // The unclosed section breaks the configuration whatever the Lua file holds, so the check
    // after the installation has to fail. The assertion below makes sure of that before the rule
    // is tried.
    shell("echo 'dns {' >>/etc/rspamd/local.d/options.inc");
    ASSERT_NE(runShell("rspamadm configtest").status, 0);
    mailsvc::ensureRspamdRestrictedListsRule();
    EXPECT_EQ(fileText(luaFile), mine);
    // SetUp does not reset options.inc, so the broken section has to go here or the next test
    // would restart Rspamd on it.
    put("/etc/rspamd/local.d/options.inc", mailsvc::rspamdResolverText(53));
}

// What Rspamd makes of a message from `from` at `ip` to `rcpt`, logged in as `user` if given.
std::string scan(const std::string& from, const std::string& rcpt, const std::string& ip,
                 const std::string& user = "") {
    // The sender goes into both the From header and the envelope, and --ip is the address SPF is
    // judged by. With an empty user the --user option is left out altogether, which makes the scan
    // an unauthenticated one. The values land inside single quotes and a printf format, so they
    // must hold no quote, percent sign or backslash.
    return runShell("printf 'From: <" + from + ">\\r\\nTo: <" + rcpt +
                    ">\\r\\nSubject: post\\r\\n\\r\\nhello list\\r\\n' | rspamc -h "
                    "127.0.0.1:11333 --from '" +
                    from + "' --rcpt '" + rcpt + "' --ip " + ip +
                    (user.empty() ? "" : " --user '" + user + "'"))
        .output;
}

TEST_F(ClosedListRule, OnlyAuthenticatedListedSendersMayPost) {
    // The map is in place before the rule is installed, and the installation keeps an existing
    // map. Rspamd is restarted afterwards so that it loads the new Lua file.
    put(mapFile,
        "# Managed by tamrel Sitedesk — <list address> <allowed senders, "
        "comma-separated>\nlist@lists.test alice@good.test,carol@nospf.test\n");
    mailsvc::ensureRspamdRestrictedListsRule();
    shell("systemctl restart rspamd");

    constexpr const char* refused = "Not authorized to post to this distribution list";
    struct Case {
        const char* what;
        std::string from, rcpt, ip, user;
        bool rejected;
    };
    const Case cases[] = {
        {"an unlisted sender", "mallory@good.test", "list@lists.test", "203.0.113.7", "", true},
        {"a listed sender passing SPF", "alice@good.test", "list@lists.test", "203.0.113.7", "",
         false},
        {"a listed sender in other capitals", "ALICE@Good.Test", "List@Lists.TEST", "203.0.113.7",
         "", false},
        {"a listed sender failing SPF", "alice@good.test", "list@lists.test", "198.51.100.1", "",
         true},
        {"a listed sender without SPF", "carol@nospf.test", "list@lists.test", "198.51.100.1", "",
         true},
        {"a listed sender logged in", "carol@nospf.test", "list@lists.test", "198.51.100.1",
         "carol@nospf.test", false},
        {"an unlisted sender logged in", "mallory@good.test", "list@lists.test", "198.51.100.1",
         "mallory@good.test", false},
        {"mail to an address that is no list", "mallory@good.test", "other@lists.test",
         "198.51.100.1", "", false},
    };
    for (const Case& c : cases) {
        const std::string verdict = scan(c.from, c.rcpt, c.ip, c.user);
        if (c.rejected) {
            EXPECT_THAT(verdict, HasSubstr(refused)) << c.what;
            EXPECT_THAT(verdict, HasSubstr("Action: reject")) << c.what;
        } else {
            // An accepted message may get whatever action Rspamd's other rules lead to, so just
            // the refusal text must be missing. The "Action:" check proves that a scan took place,
            // since the output of a failed rspamc would lack the refusal too.
            EXPECT_THAT(verdict, Not(HasSubstr(refused))) << c.what << "\n" << verdict;
            EXPECT_THAT(verdict, HasSubstr("Action:")) << c.what << "\n" << verdict;
        }
    }
}

}  // namespace
}  // namespace tamrel::test
