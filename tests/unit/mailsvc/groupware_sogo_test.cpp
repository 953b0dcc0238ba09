#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailsvc/groupware/roundcube_purge.hpp"
#include "mailsvc/groupware/sogo_config.hpp"
#include "mailsvc/groupware/sogo_install.hpp"
#include "mailsvc/groupware/sogo_metrics.hpp"

namespace tamrel::mailsvc::groupware {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SOGoInstall, FirstCandidateLineDecides) {
    struct Case {
        const char* output;
        bool candidate;
    };
    for (const Case& c : {
             Case{"sogo:\n  Installed: (none)\n  Candidate: 5.8.0-1\n", true},
             Case{"sogo:\n  Installed: (none)\n  Candidate: (none)\n  Candidate: 5.8\n", false},
             Case{"sogo:\n  Installed: (none)\n", false},
             Case{"  Candidate:   \n", false},
             Case{"", false},
         }) {
        EXPECT_EQ(aptPolicyHasCandidate(c.output), c.candidate) << c.output;
    }
}

TEST(SOGoInstall, OnlyPrimaryKeyFingerprintsCount) {
    const char* colons =
        "pub:-:4096:1:AAAAAAAAAAAAAAAA:1600000000:::-:::scESC::::::23::0:\n"
        "fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:\n"
        "uid:-::::1600000000::HASH::Project <key@example.test>::::::::::0:\n"
        "sub:-:4096:1:BBBBBBBBBBBBBBBB:1600000000::::::e::::::23:\n"
        "fpr:::::::::FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:\n";
    EXPECT_EQ(primaryKeyFingerprints(colons),
              std::vector<std::string>{"0123456789abcdef0123456789abcdef01234567"});
    EXPECT_TRUE(primaryKeyFingerprints("").empty());
}

TEST(SOGoConfig, OneDictionaryWithAlignedGroupsAndThePasswordInEveryDatabaseURL) {
    const std::string conf = sogoConfigContent("0123abcd");
    EXPECT_THAT(conf, StartsWith("{\n  /* tamrel Sitedesk — SOGo v5 (MANAGED; hand edits are "
                                 "overwritten). */\n\n"));
    EXPECT_TRUE(conf.ends_with("\n}\n"));
    EXPECT_THAT(
        conf, HasSubstr("  SOGoProfileURL          = "
                        "\"postgresql://sogo:0123abcd@127.0.0.1:5432/sogo/sogo_user_profile\";\n"
                        "  OCSFolderInfoURL        = "
                        "\"postgresql://sogo:0123abcd@127.0.0.1:5432/sogo/sogo_folder_info\";\n"));
    EXPECT_THAT(
        conf,
        HasSubstr("  SOGoIMAPServer       = "
                  "\"imaps://localhost:143/?tls=YES&tlsVerifyMode=allowInsecureLocalhost\";\n"));
    EXPECT_THAT(
        conf,
        HasSubstr("  SOGoMailingMechanism = smtp;\n  SOGoMemcachedHost    = \"127.0.0.1\";\n"));
    EXPECT_THAT(conf, HasSubstr("  SOGoSieveScriptsEnabled = YES;\n"));
    EXPECT_THAT(conf, HasSubstr("  SOGoSuperUsernames = (\"tamrel-migrator\");\n"));
    EXPECT_THAT(conf,
                HasSubstr("  SOGoUserSources = (\n    {\n      type                  = sql;\n"));
    EXPECT_THAT(conf,
                HasSubstr("      viewURL               = "
                          "\"postgresql://sogo:0123abcd@127.0.0.1:5432/sogo/sogo_users\";\n"));
    EXPECT_THAT(conf, HasSubstr("      userPasswordAlgorithm = \"sha512-crypt\";\n    }\n  );\n"));
    EXPECT_THAT(conf, HasSubstr("  WOWorkersCount = 3;\n"));
    // What the metrics read back from it.
    EXPECT_EQ(parseWOWorkersCount(conf), 3);
    EXPECT_FALSE(sogoEASEnabled(conf));
}

TEST(SOGoMetrics, WorkerCountAndActiveSyncFromTheConfiguration) {
    EXPECT_EQ(parseWOWorkersCount("  WOWorkersCount = 0;\n  WOWorkersCount = 4;\n"), 4);
    EXPECT_EQ(parseWOWorkersCount("WOWorkersCount = many;\n"), 3);
    EXPECT_EQ(parseWOWorkersCount("WOWorkersCount 5\n"), 3);
    EXPECT_EQ(parseWOWorkersCount(""), 3);
    EXPECT_TRUE(sogoEASEnabled("/* ActiveSync = YES */"));
    EXPECT_TRUE(sogoEASEnabled("SOGoMaximumSyncInterval = 354;"));
    EXPECT_FALSE(sogoEASEnabled("ActiveSync=YES"));
}

TEST(SOGoMetrics, CountsEstablishedConnectionsOnTheLocalPort) {
    // 0x4E20 is 20000; state 01 is established, 0A listening.
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue\n"
        "   0: 0100007F:4E20 00000000:0000 0A 00000000:00000000\n"
        "   1: 0100007F:4E20 0100007F:D431 01 00000000:00000000\n"
        "   2: 0100007F:D431 0100007F:4E20 01 00000000:00000000\n"
        "   3: 0100007F:4E20 0100007F:D432 06 00000000:00000000\n"
        "   4: 00000000000000000000000001000000:4E20 00000000000000000000000001000000:D433 01 0\n";
    EXPECT_EQ(countEstablishedInTable(table, 20000), 2);
    EXPECT_EQ(countEstablishedInTable(table, 54321), 1);
}

TEST(SOGoMetrics, DoveadmWhoLinesWithANumericCount) {
    DoveadmWho who = parseDoveadmWho(
        "username          # proto (pids) (ips)\n"
        "anna@example.test 2 imap  (10 11) (127.0.0.1)\n"
        "\n"
        "bob@example.test  x imap  (12) (127.0.0.1)\n"
        "carl@example.test 1 pop3  (13) (127.0.0.1)\n"
        "short 1\n");
    EXPECT_EQ(who.connections, 3);
    ASSERT_EQ(who.clients.size(), 2u);
    EXPECT_EQ(who.clients[0].user, "anna@example.test");
    EXPECT_EQ(who.clients[1].proto, "pop3");
}

}  // namespace
}  // namespace tamrel::mailsvc::groupware

namespace tamrel::mailsvc::groupware {
namespace {

TEST(RoundcubePurge, SimulationAllowsOnlyRoundcubeRemovals) {
    struct Case {
        const char* simulation;
        bool blocked;
        bool installs;
        const char* package;
    };
    for (const Case& c : {
             Case{"Remv roundcube-core [1.6.5]\nPurg roundcube [1.6.5]\nRemv roundcube-plugins\n",
                  false, false, ""},
             Case{"Remv roundcube-core [1.6.5]\nRemv tamrel-panel [2.0]\n", true, false,
                  "tamrel-panel"},
             Case{"Purg php-roundcube\n", true, false, "php-roundcube"},
             Case{"Inst roundcube-core [1.6.6]\n", true, true, "roundcube-core"},
             Case{"Conf libc6\n", true, true, "libc6"},
             Case{"NOTE: This is only a simulation!\nRemvX other\nRemv\n", false, false, ""},
         }) {
        auto block = purgeSimulationBlock(c.simulation);
        ASSERT_EQ(block.has_value(), c.blocked) << c.simulation;
        if (!block) continue;
        EXPECT_EQ(block->installs, c.installs) << c.simulation;
        EXPECT_EQ(block->package, c.package) << c.simulation;
    }
    EXPECT_EQ(roundcubePackageNames("roundcube-core\nroundcube\nphp-roundcube\n\nroundcube-mysql"),
              (std::vector<std::string>{"roundcube-core", "roundcube", "roundcube-mysql"}));
}

}  // namespace
}  // namespace tamrel::mailsvc::groupware
