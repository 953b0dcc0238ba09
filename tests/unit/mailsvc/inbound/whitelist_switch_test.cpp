/*
 * Runs applyMailInboundWhitelist against tables in a temporary directory while a recorder stands
 * in for postmap, postconf and systemctl. Switching on has to write the tables before postmap
 * compiles one and postconf refers to them; switching off has to clear the settings before the
 * tables disappear. The failure cases break one step at a time and check that the later steps stay
 * out and the files return to their former state, with a failed reload as the exception that still
 * counts as success.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/inbound/whitelist_switch.hpp"
#include "mailsvc/inbound/whitelist_tables.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::mailsvc::inbound {
namespace {

using Entries = std::vector<std::string>;
using Calls = std::vector<std::vector<std::string>>;

// The tables, and the Postfix files the change captures with them, in a directory of the test's.
WhitelistTables tablesIn(const test::TempDir& dir) {
    // Everything lies below the one temporary directory, so a test can judge leftovers by looking
    // at that directory. The Postfix paths are filled in but no file is created for them here.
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

TEST(InboundWhitelist, SwitchingOnWritesTheTablesThenCompilesAndPointsMainCfAtThem) {
    test::TempDir dir;
    const WhitelistTables tables = tablesIn(dir);
    exec::RecordingRunner recorder;
    ASSERT_TRUE(applyMailInboundWhitelist({.Enabled = "true", .Hosts = "mx.up.test, 192.0.2.7"}, {},
                                          tables));
    // The comparison covers order as well as arguments. The closing reject turns away clients that
    // neither table accepted, which is why both lookups come before it, and both settings go
    // through a single postconf call.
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
    // The mask drops the file type bits and keeps the permission and special bits. Both client
    // tables are for their owner alone, while the milter table is readable by others too.
    EXPECT_EQ(test::modeOf(tables.clientAccess) & 07777, 0600u);
    EXPECT_EQ(test::modeOf(tables.clientAccessCidr) & 07777, 0600u);
    EXPECT_EQ(test::modeOf(tables.milterBypass) & 07777, 0644u);
}

// Anything but exactly "true" with an entry switches off: main.cf first, then the tables go;
// entries are only checked when they would be written.
TEST(InboundWhitelist, SwitchingOffEmptiesMainCfThenRemovesTheTables) {
    // An empty value after the equals sign clears the setting. Both are cleared in one call, and
    // no postmap run is expected because no table is left to compile.
    const Calls off{{"postconf", "-e", "smtpd_client_restrictions =", "smtpd_milter_maps ="},
                    {"systemctl", "reload", "postfix"}};
    // Three ways to end up switched off: \"false\" with an entry that would be refused for its
    // blank, \"true\" with nothing but separators, and \"TRUE\", which fails the exact comparison.
    for (const mailInboundWhitelistRequest& req :
         {mailInboundWhitelistRequest{.Enabled = "false", .Hosts = "bad entry"},
          mailInboundWhitelistRequest{.Enabled = "true", .Hosts = " ;, "},
          mailInboundWhitelistRequest{.Enabled = "TRUE", .Hosts = "mx.up.test"}}) {
        SCOPED_TRACE(req.Enabled + "/" + req.Hosts);
        test::TempDir dir;
        const WhitelistTables tables = tablesIn(dir);
        for (const std::string& table : {tables.clientAccess, tables.clientAccessDb,
                                         tables.clientAccessCidr, tables.milterBypass}) {
            // All four files, the compiled one included, sit directly in the temporary directory,
            // so the emptiness check at the end covers each of them and also any stray file.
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
        std::vector<std::string> failing;          // the program that fails
        std::string WhitelistTables::*unwritable;  // a table whose directory is missing
        int status;
        // Compared as a prefix. Where it is empty the text of the write error is left open, and a
        // separate check still demands that some text is there.
        std::string error;
        std::string message;
        // Names of the programs expected to run, without their arguments; an empty list means the
        // change stopped before its first command.
        Calls calls;
    };
    // The two write failures expect no command at all, so every table must be written before
    // postmap starts. The postconf failure when switching on still lists postmap, which had
    // already succeeded.
    const Case cases[] = {
        {"bad entry",
         {.Enabled = "true", .Hosts = "mx.up.test, #mx"},
         {},
         nullptr,
         400,
         "invalid whitelist entry: \"#mx\"",
         "",
         {}},
        {"table cannot be written",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {},
         &WhitelistTables::clientAccess,
         500,
         "",
         "Whitelist-Datei konnte nicht geschrieben werden",
         {}},
        {"milter bypass table cannot be written",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {},
         &WhitelistTables::milterBypass,
         500,
         "",
         "Milter-Bypass-Datei konnte nicht geschrieben werden",
         {}},
        {"postmap fails",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {"postmap"},
         nullptr,
         500,
         "fatal: bad table",
         "postmap fehlgeschlagen",
         {{"postmap"}}},
        {"postconf fails switching on",
         {.Enabled = "true", .Hosts = "mx.up.test"},
         {"postconf"},
         nullptr,
         500,
         "fatal: bad table",
         "postconf fehlgeschlagen",
         {{"postmap"}, {"postconf"}}},
        {"postconf fails switching off",
         {.Enabled = "false"},
         {"postconf"},
         nullptr,
         500,
         "fatal: bad table",
         "postconf fehlgeschlagen",
         {{"postconf"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        WhitelistTables tables = tablesIn(dir);
        // The member pointer moves just the chosen table below a directory that does not exist, so
        // writing it fails while the other paths stay usable.
        if (c.unwritable) tables.*c.unwritable = dir / "missing/table";
        dir.write("client_access", "old\n");
        exec::RecordingRunner recorder;
        if (!c.failing.empty()) {
            // One word is enough to match: the answer for postmap also applies to the recorded
            // call that carries the hash: argument.
            recorder.answer(c.failing, exec::RunResult{.exitCode = 1, .out = "fatal: bad table\n"});
        }
        auto applied = applyMailInboundWhitelist(c.req, {}, tables);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().status, c.status);
        EXPECT_TRUE(applied.error().error.starts_with(c.error)) << applied.error().error;
        EXPECT_FALSE(applied.error().error.empty());
        EXPECT_EQ(applied.error().message, c.message);
        Calls programs;
        // Keeps the first word of each command, since the full arguments hold paths that differ
        // per run and are compared in the switching-on test.
        for (const auto& call : recorder.calls()) programs.push_back({call.front()});
        EXPECT_EQ(programs, c.calls);
        EXPECT_EQ(test::fileText(dir / "client_access"), "old\n");
        // These files did not exist before the call, so putting things back means removing them,
        // not leaving them empty.
        for (const std::string& made :
             {tables.clientAccessDb, tables.clientAccessCidr, tables.milterBypass}) {
            EXPECT_FALSE(std::filesystem::exists(made)) << made;
        }
    }
}

// Postfix keeps running on its old configuration when the reload fails: the change stands.
TEST(InboundWhitelist, AFailedReloadIsOnlyLogged) {
    test::TempDir dir;
    const WhitelistTables tables = tablesIn(dir);
    exec::RecordingRunner recorder;
    // The tables and settings are already in place when this reload runs, so its failure must not
    // undo them.
    recorder.answer({"systemctl"}, exec::RunResult{.exitCode = 1, .out = "Job failed\n"});
    ASSERT_TRUE(applyMailInboundWhitelist({.Enabled = "true", .Hosts = "192.0.2.7"}, {}, tables));
    EXPECT_EQ(test::fileText(tables.clientAccess), clientAccessText({"192.0.2.7"}));
}

}  // namespace
}  // namespace tamrel::mailsvc::inbound
