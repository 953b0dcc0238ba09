/*
 * Covers the inbound whitelist from its text functions up to the complete change. The first tests
 * check splitting, classifying, rendering and refusing entries as plain strings; the later ones
 * call applyMailInboundWhitelist on tables in a temporary directory and read the resulting
 * commands from a recorder. Those later tests reuse the rendering functions for their expected
 * file contents, so they depend on the literal texts checked earlier. A failure has to leave the
 * directory's tables as they were before the call.
 */
#include <string>
#include <vector>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/inbound/inbound_whitelist.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mailsvc::inbound {
namespace {

using Entries = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

// The tables, and the Postfix files the change captures with them, in a directory of the test's.
WhitelistTables tablesIn(const test::TempDir& dir) {
    // The compiled table sits beside its source as client_access.db, the name postmap gives a hash
    // table. Keeping each path under one directory also lets the switch-off test check for
    // leftovers with a single emptiness test.
    return {.clientAccess = dir / "client_access",
            .clientAccessDb = dir / "client_access.db",
            .clientAccessCidr = dir / "client_access_cidr",
            .milterBypass = dir / "milter_bypass",
            .postfixConfig = {.mainCf = dir / "postfix/main.cf",
                              .masterCf = dir / "postfix/master.cf",
                              .sniMap = dir / "postfix/sni_maps",
                              .sniMapDb = dir / "postfix/sni_maps.db",
                              .sniDir = dir / "postfix/sni"}};
}

// Commas, semicolons and newlines separate, blanks around an entry are trimmed, and empty pieces
// vanish. The repeated mx1.up.test stays, so no deduplication may creep in here.
TEST(InboundWhitelist, EntriesAreSplitAtEverySeparatorKeepingOrderAndRepeats) {
    EXPECT_EQ(whitelistEntries("mx1.up.test; mx2.up.test\n 192.0.2.7 ,,;\n\nmx1.up.test"),
              (Entries{"mx1.up.test", "mx2.up.test", "192.0.2.7", "mx1.up.test"}));
    EXPECT_EQ(whitelistEntries(" ,; \n "), Entries{});
}

TEST(InboundWhitelist, AddressesAndNetworksAreToldFromNames) {
    for (const char* yes : {"192.0.2.7", "198.51.100.0/24", "2001:db8::1", "::ffff:192.0.2.1",
                            "2001:db8::/32", "192.0.2.1/abc", " 10.0.0.1 "}) {
        EXPECT_TRUE(looksLikeIPOrCIDR(yes)) << yes;
    }
    for (const char* no :
         {"", "mx.up.test", "192.0.2", "192.0.2.07", "256.1.1.1", "fe80::1%eth0", "up.test/24"}) {
        EXPECT_FALSE(looksLikeIPOrCIDR(no)) << no;
    }
}

TEST(InboundWhitelist, TablesListTheEntriesThenLoopback) {
    // The mix is chosen so that the tables differ: a name, a plain address, a network with host
    // bits set, an IPv6 address, an incomplete address and a prefix that is not a number.
    const Entries entries{"mx.up.test",  "192.0.2.7", "198.51.100.9/24",
                          "2001:db8::1", "192.0.2",   "192.0.2.1/abc"};
    // This table takes every entry as it was typed, in order, and then adds both loopback
    // addresses so that local delivery is still accepted.
    EXPECT_EQ(clientAccessText(entries),
              "# Managed by panel — only listed hosts may deliver incoming mail\n"
              "mx.up.test OK\n192.0.2.7 OK\n198.51.100.9/24 OK\n2001:db8::1 OK\n192.0.2 OK\n"
              "192.0.2.1/abc OK\n127.0.0.1 OK\n::1 OK\n");
    EXPECT_EQ(clientAccessCidrText(entries),
              "# Managed by panel — listed addresses and networks may deliver\n"
              "192.0.2.7/32 OK\n198.51.100.0/24 OK\n2001:db8::1/128 OK\n"
              "127.0.0.1/32 OK\n::1/128 OK\n");
    EXPECT_EQ(milterBypassText(entries),
              "# Managed by panel — trusted upstream hosts bypass rspamd milter\n"
              "192.0.2.7/32 DISABLE\n198.51.100.9/24 DISABLE\n2001:db8::1/128 DISABLE\n"
              "192.0.2.1/abc DISABLE\n127.0.0.1/32 DISABLE\n::1/128 DISABLE\n");
    // A name cannot be written as a CIDR pattern, so with mx.up.test alone the table holds just
    // the loopback lines.
    EXPECT_EQ(milterBypassText({"mx.up.test"}),
              "# Managed by panel — trusted upstream hosts bypass rspamd milter\n"
              "127.0.0.1/32 DISABLE\n::1/128 DISABLE\n");
}

// The function returns a refusal, so a false result means the entry is fine. Whitespace would end
// the key in a Postfix table line, and a leading # would turn the line into a comment.
TEST(InboundWhitelist, EntriesThatCannotBeAKeyAreRefused) {
    EXPECT_FALSE(whitelistEntryRefusal("mx.up.test"));
    for (const std::string& bad :
         Entries{"mx up.test", "mx\tup", "#mx", std::string("mx\0up", 5), "mx\rup"}) {
        EXPECT_TRUE(whitelistEntryRefusal(bad)) << bad;
    }
}

TEST(InboundWhitelist, SwitchingOnWritesTheTablesThenCompilesAndPointsMainCfAtThem) {
    test::TempDir dir;
    const WhitelistTables tables = tablesIn(dir);
    // The change takes no runner argument, so the recorder must be alive before the call for its
    // commands to be captured.
    exec::RecordingRunner recorder;
    ASSERT_TRUE(applyMailInboundWhitelist({.Enabled = "true", .Hosts = "mx.up.test, 192.0.2.7"}, {},
                                          tables));
    // The compile step comes before main.cf names the table, and the reload comes last so that
    // Postfix picks up finished tables together with the new settings.
    EXPECT_EQ(
        recorder.calls(),
        (Calls{{"postmap", "hash:" + tables.clientAccess},
               {"postconf", "-e",
                "smtpd_client_restrictions = check_client_access hash:" + tables.clientAccess +
                    ", check_client_access cidr:" + tables.clientAccessCidr + ", reject",
                "smtpd_milter_maps = cidr:" + tables.milterBypass},
               {"systemctl", "reload", "postfix"}}));
    const Entries entries{"mx.up.test", "192.0.2.7"};
    EXPECT_EQ(test::fileText(tables.clientAccess), clientAccessText(entries));
    EXPECT_EQ(test::fileText(tables.clientAccessCidr), clientAccessCidrText(entries));
    EXPECT_EQ(test::fileText(tables.milterBypass), milterBypassText(entries));
    // Masking with 07777 leaves the permission and special bits, so an unexpected setuid or sticky
    // bit would fail the check as well.
    EXPECT_EQ(test::modeOf(tables.clientAccess) & 07777, 0600u);
    EXPECT_EQ(test::modeOf(tables.clientAccessCidr) & 07777, 0600u);
    EXPECT_EQ(test::modeOf(tables.milterBypass) & 07777, 0644u);
}

// Anything but exactly "true" with an entry switches off: main.cf first, then the tables go;
// entries are only checked when they would be written.
TEST(InboundWhitelist, SwitchingOffEmptiesMainCfThenRemovesTheTables) {
    // Clearing the settings first matters because main.cf would otherwise name tables that are
    // already gone.
    const Calls off{{"postconf", "-e", "smtpd_client_restrictions =", "smtpd_milter_maps ="},
                    {"systemctl", "reload", "postfix"}};
    // The first request carries an entry with a blank in it and must succeed all the same; the
    // second is \"true\" but splits into no entries; the third differs from \"true\" in case
    // alone.
    for (const mailInboundWhitelistRequest& req :
         {mailInboundWhitelistRequest{.Enabled = "false", .Hosts = "bad entry"},
          mailInboundWhitelistRequest{.Enabled = "true", .Hosts = " ;, "},
          mailInboundWhitelistRequest{.Enabled = "TRUE", .Hosts = "mx.up.test"}}) {
        SCOPED_TRACE(req.Enabled + "/" + req.Hosts);
        test::TempDir dir;
        const WhitelistTables tables = tablesIn(dir);
        for (const std::string& table : {tables.clientAccess, tables.clientAccessDb,
                                         tables.clientAccessCidr, tables.milterBypass}) {
            // Stale tables from an earlier switch-on are simulated by name, the compiled one among
            // them, so a forgotten file makes the emptiness check fail.
            dir.write(std::filesystem::path(table).filename().string(), "old\n");
        }
        exec::RecordingRunner recorder;
        ASSERT_TRUE(applyMailInboundWhitelist(req, {}, tables));
        EXPECT_EQ(recorder.calls(), off);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// Each failing step answers at once, runs nothing after it, and leaves the tables as they were.
TEST(InboundWhitelist, AFailingStepAnswersItsRefusalAndPutsTheTablesBack) {
    struct Case {
        const char* name;
        mailInboundWhitelistRequest req;
        std::vector<std::string> failing;  // the program that fails
        // Moves client_access below a directory that does not exist, which makes the table write
        // fail without any command being involved.
        bool tableDirMissing;
        int status;
        // Matched as a prefix; an empty string accepts whatever wording the write error has, as
        // long as there is some.
        std::string error;
        std::string message;
        Calls calls;
    };
    // The status tells the two kinds of failure apart: a bad entry is the caller's and gives 400
    // with no message, while a failing write or program gives 500 with a German message naming the
    // step.
    const Case cases[] = {
        {"bad entry",
         {.Enabled = "true", .Hosts = "mx.up.test, #mx"},
         {},
         false,
         400,
         "invalid whitelist entry: \"#mx\"",
         "",
         {}},
        {"table cannot be written",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {},
         true,
         500,
         "",
         "Whitelist-Datei konnte nicht geschrieben werden",
         {}},
        {"postmap fails",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {"postmap"},
         false,
         500,
         "fatal: bad table",
         "postmap fehlgeschlagen",
         {{"postmap"}}},
        {"postconf fails switching on",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {"postconf"},
         false,
         500,
         "fatal: bad table",
         "postconf fehlgeschlagen",
         {{"postmap"}, {"postconf"}}},
        {"postconf fails switching off",
         {.Enabled = "false"},
         {"postconf"},
         false,
         500,
         "fatal: bad table",
         "postconf fehlgeschlagen",
         {{"postconf"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        WhitelistTables tables = tablesIn(dir);
        if (c.tableDirMissing) tables.clientAccess = dir / "missing/client_access";
        // This earlier content is what the change must restore. In the missing-directory case the
        // table path points elsewhere, so the file simply has to stay untouched.
        dir.write("client_access", "old\n");
        exec::RecordingRunner recorder;
        if (!c.failing.empty()) {
            // The answer is keyed by program name and applies whatever arguments follow. Its
            // output has to come back at the start of the error text.
            recorder.answer(c.failing, exec::RunResult{.exitCode = 1, .out = "fatal: bad table\n"});
        }
        auto applied = applyMailInboundWhitelist(c.req, {}, tables);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().status, c.status);
        EXPECT_TRUE(applied.error().error.starts_with(c.error)) << applied.error().error;
        EXPECT_FALSE(applied.error().error.empty());
        EXPECT_EQ(applied.error().message, c.message);
        Calls programs;
        // Reduces each command to its program, so {\"postmap\", \"hash:...\"} becomes
        // {\"postmap\"} and can be compared with the case's short list.
        for (const auto& call : recorder.calls()) programs.push_back({call.front()});
        EXPECT_EQ(programs, c.calls);
        EXPECT_EQ(test::fileText(dir / "client_access"), "old\n");
        // None of these existed beforehand, so a rollback has to delete whatever the failed change
        // created.
        for (const std::string& made :
             {tables.clientAccessDb, tables.clientAccessCidr, tables.milterBypass}) {
            EXPECT_FALSE(std::filesystem::exists(made)) << made;
        }
    }
}

}  // namespace
}  // namespace tamrel::mailsvc::inbound
