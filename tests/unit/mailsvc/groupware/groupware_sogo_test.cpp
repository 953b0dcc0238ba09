#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailsvc/cutover/roundcube_cutover.hpp"
#include "mailsvc/groupware/contacts_migration.hpp"
#include "mailsvc/groupware/dovecot_mailboxes.hpp"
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

namespace tamrel::mailsvc::groupware {
namespace {

TEST(ContactsMigration, CardNamesQuotingAndTheCardDAVPath) {
    EXPECT_EQ(vcardUID("BEGIN:VCARD\r\nuid: abc/def \r\nEND:VCARD\r\n"), "abc-def");
    EXPECT_EQ(vcardUID("BEGIN:VCARD\nUID:k\xC3\xA4se.1_x\nEND:VCARD\n"), "k-se.1_x");
    for (const char* nameless : {"BEGIN:VCARD\nUID:---\nEND:VCARD\n", "BEGIN:VCARD\nFN:A\n"}) {
        const std::string a = vcardUID(nameless);
        EXPECT_THAT(a, ::testing::MatchesRegex("tamrel-[0-9a-f]{24}")) << nameless;
        EXPECT_NE(a, vcardUID(nameless));
    }
    EXPECT_EQ(mysqlSingleQuote(R"(o'b\x)"), R"(o\'b\\x)");
    // An address holding "%2F" or "/" names only its own address book.
    EXPECT_EQ(carddavURL("a%2F..%2Fb@x.test", "c1"),
              "http://127.0.0.1:20000/SOGo/dav/a%252F..%252Fb@x.test/Contacts/personal/c1.vcf");
    EXPECT_EQ(carddavURL("first.last+tag@x.test", "c1"),
              "http://127.0.0.1:20000/SOGo/dav/first.last+tag@x.test/Contacts/personal/c1.vcf");
}

TEST(ContactsMigration, MailboxesOfTheDovecotUserFile) {
    EXPECT_EQ(mailboxEmailsIn("# comment\n\na@x.test:{SHA512-CRYPT}h::::::\n:nobody\nnocolon\n"
                              "  b@x.test:h\n"),
              (std::vector<std::string>{"a@x.test", "b@x.test"}));
}

}  // namespace
}  // namespace tamrel::mailsvc::groupware

namespace tamrel::mailsvc::cutover {
namespace {

TEST(RoundcubeCutover, MarkerNamesStayInsideTheMarkerDirectory) {
    EXPECT_EQ(rcMarkerPath("first+tag@x.test"), "/var/lib/tamrel/rc-migrated/first_tag@x.test");
    EXPECT_EQ(rcMarkerPath("../a/b@x.test"), "/var/lib/tamrel/rc-migrated/.._a_b@x.test");
    EXPECT_EQ(rcMarkerPath("j\xC3\xB6rg@x.test"), "/var/lib/tamrel/rc-migrated/j_rg@x.test");
}

}  // namespace
}  // namespace tamrel::mailsvc::cutover
