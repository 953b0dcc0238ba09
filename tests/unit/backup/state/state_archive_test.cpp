// The pure parts of the state archives: the panel's environment file, PowerDNS settings, the
// user and group maps, the metadata record and where each archive is unpacked.

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/state/panel_env.hpp"
#include "backup/state/panel_meta.hpp"
#include "backup/state/pdns_conf.hpp"
#include "backup/state/state_files.hpp"
#include "backup/state/state_layout.hpp"
#include "backup/state/uid_map.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup::state {
namespace {

TEST(PanelEnv, LinesQuotesAndDefaults) {
    test::TempDir dir;
    const std::string path = dir / "api.env";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before it is read.
    std::ofstream(path) << "# comment\n"
                           "  DB_USER = panel  \n"
                           "NOEQUALS\n"
                           "\n"
                           "DB_PASSWORD=\"p=w'd\"\n"
                           "DB_NAME='first'\n"
                           "DB_NAME='sitedesk'\r\n"
                           "DB_HOST=\n";
    auto read = readPanelConfigEnv(path);
    ASSERT_TRUE(read) << read.error().text();
    auto& values = *read;
    EXPECT_EQ(values["DB_USER"], "panel");
    // Everything after the first "=", outer quotes of either kind taken off.
    EXPECT_EQ(values["DB_PASSWORD"], "p=w'd");
    // The last line for a key wins. Its carriage return has to go before the quotes do, or the
    // closing quote would not be the last character.
    EXPECT_EQ(values["DB_NAME"], "sitedesk");
    EXPECT_FALSE(values.contains("NOEQUALS"));
    // Defaults fill in for an empty value as well as for a missing one: DB_HOST is present without
    // a value and DB_PORT is absent.
    PanelDBSettings db = panelDBSettings(values);
    EXPECT_EQ(db.host, "localhost");
    EXPECT_EQ(db.port, "5432");
    EXPECT_EQ(db.name, "sitedesk");
}

TEST(PdnsConf, ValueNeedsTheKeyDirectlyBeforeTheEquals) {
    const std::string conf =
        "# gsqlite3-database=/commented\n"
        "launch=gsqlite3\n"
        "gsqlite3-database = /spaced\n"
        "gsqlite3-database=/var/lib/powerdns/pdns.sqlite3\n"
        "gsqlite3-database=/second\n";
    // The commented line and the one with a space before the equals sign do not count, and of the
    // two remaining the first wins, unlike in the environment file above.
    EXPECT_EQ(pdnsConfValue(conf, "gsqlite3-database"), "/var/lib/powerdns/pdns.sqlite3");
    EXPECT_EQ(pdnsConfValue("gsqlite3-database = /x\n", "gsqlite3-database"), "");
    // The backend is found from the launch line, apart from the database setting looked up above.
    EXPECT_EQ(pdnsSQLBackend(conf), "gsqlite3");
    // A commented launch line counts; gmysql is looked for first.
    EXPECT_EQ(pdnsSQLBackend("launch+=gsqlite3\n#launch=gmysql\n"), "gmysql");
    // A backend other than the two SQL ones gives an empty text, not an error.
    EXPECT_EQ(pdnsSQLBackend("launch=bind\n"), "");
}

// Only alice, bob and carol count as customers. The homes of root and outside are not under the
// web root, sys999 is under it but has the user id 999, and broken has an id that is not a number.
constexpr const char* passwd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "sys999:x:999:999::/var/www/customers/sys999:/bin/sh\n"
    "outside:x:1000:1000::/home/outside:/bin/bash\n"
    "alice:x:1001:1001::/var/www/customers/alice:/bin/bash\n"
    "broken:x:abc:1001::/var/www/customers/broken:/bin/sh\n"
    "bob:x:1002:1001::/var/www/customers/bob:/usr/sbin/nologin\n"
    "carol:x:1003:1500::/var/www/customers/carol:/bin/sh\n";

TEST(UIDMap, CustomersUnderTheWebRootWithHashAndGroup) {
    std::string shadow = "alice:$6$salt$hash:19000::::::\nbob:!:19000::::::\n";
    // Two groups share the id 1001, so alice's primary group depends on which line is kept.
    std::string group = "alice:x:1001:\nold:x:1001:\nstaff:x:50:\n";
    auto users = uidEntriesFrom(passwd, shadow, group, "/var/www/customers");
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, "alice");
    EXPECT_EQ(users[0].password_hash, "$6$salt$hash");
    // A later line wins for one group id.
    EXPECT_EQ(users[0].primary_group, "old");
    EXPECT_EQ(users[1].password_hash, "!");
    // Carol has no shadow line and her group 1500 has no group line; she is kept with both fields
    // empty.
    EXPECT_EQ(users[2].primary_group, "");
    EXPECT_EQ(users[2].password_hash, "");

    // One entry for each group id in use: alice and bob share 1001, carol has 1500. An id without
    // a name is kept with an empty one.
    auto groups = groupEntriesFor(users, group);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].gid, 1001u);
    EXPECT_EQ(groups[1].name, "");

    // Compared to the byte, so key order, two-space indentation and the missing final newline are
    // all fixed.
    EXPECT_EQ(uidMapText({users[0]}),
              "[\n  {\n    \"name\": \"alice\",\n    \"uid\": 1001,\n    \"gid\": 1001,\n"
              "    \"home\": \"/var/www/customers/alice\",\n    \"shell\": \"/bin/bash\",\n"
              "    \"primary_group\": \"old\",\n    \"password_hash\": \"$6$salt$hash\"\n  }\n]");
    // Unreadable shadow and group files leave the fields empty.
    auto bare = uidEntriesFrom(passwd, std::nullopt, std::nullopt, "/var/www/customers");
    EXPECT_EQ(bare[0].password_hash, "");
    EXPECT_EQ(bare[0].primary_group, "");
}

TEST(UIDMap, NoCustomerGivesNullAndReadsBack) {
    // An empty map is written as null and not as [], and the parser has to take null for an empty
    // map in return.
    EXPECT_EQ(uidMapText(uidEntriesFrom(passwd, "", "", "/srv/none")), "null");
    EXPECT_EQ(groupMapText({}), "null");
    EXPECT_TRUE(parseUIDMap("null")->empty());

    auto users = uidEntriesFrom(passwd, "alice:h:1\n", "", "/var/www/customers");
    // Writing and parsing have to agree: the ids and hash that come back are those read from the
    // passwd and shadow text.
    auto back = parseUIDMap(uidMapText(users));
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->size(), 3u);
    EXPECT_EQ((*back)[0].uid, 1001u);
    EXPECT_EQ((*back)[0].password_hash, "h");
    auto groups = parseGroupMap(groupMapText({{"alice", 1001}}));
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)[0].name, "alice");

    // In turn: cut-off JSON, an object instead of a list, an element that is no object, a negative
    // id, and a name that is a number. Each fails the whole parse.
    for (const char* bad : {"{", "{}", "[1]", R"([{"name":"a","uid":-1}])", R"([{"name":5}])"}) {
        EXPECT_FALSE(parseUIDMap(bad)) << bad;
    }
}

TEST(PanelMeta, KeyOrderAndForm) {
    // The fields left out keep their defaults and are still written, as empty text, an empty list,
    // 0 or false, so a record always has the same keys.
    PanelMeta meta{.hostname = "panel",
                   .os_release = {{"ID", "debian"}},
                   .agent_version = "agent",
                   .backup_time = "2026-09-14T02:00:00Z",
                   .customer_count = 3};
    EXPECT_EQ(panelMetaText(meta),
              "{\n  \"hostname\": \"panel\",\n  \"ip_addresses\": [],\n"
              "  \"os_release\": {\n    \"ID\": \"debian\"\n  },\n"
              "  \"postgres_version\": \"\",\n  \"mariadb_version\": \"\",\n"
              "  \"panel_version\": \"\",\n  \"agent_version\": \"agent\",\n"
              "  \"backup_time\": \"2026-09-14T02:00:00Z\",\n  \"customer_count\": 3,\n"
              "  \"database_count\": 0,\n  \"has_unbound\": false,\n"
              "  \"has_powerdns\": false,\n  \"has_roundcube\": false\n}");
    // The current time cannot be compared with a fixed value, so only its form is checked: UTC,
    // whole seconds and a final Z.
    EXPECT_THAT(backupTimeNow(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
    // Quotes are taken off and the line without an equals sign is skipped, which leaves two
    // entries.
    auto release = osReleaseMap("PRETTY_NAME=\"Debian GNU/Linux 12\"\nID=debian\nnoequals\n");
    EXPECT_EQ(release["PRETTY_NAME"], "Debian GNU/Linux 12");
    EXPECT_EQ(release.size(), 2u);
}

TEST(ArchiveDestination, ParentOfTheSource) {
    // A PHP archive's version is what remains between "php-" and ".tar.gz": 8.2 for
    // php-8.2.tar.gz. For php-...tar.gz that is "..", which would lead back up to /etc/php/../, so
    // it falls back to /etc/ as unknown names do.
    struct Case {
        const char* archive;
        const char* want;
    } cases[] = {
        {"nginx.tar.gz", "/etc/"},
        {"dovecot-lib.tar.gz", "/var/lib/"},
        {"crontabs.tar.gz", "/var/spool/cron/"},
        {"cron.tar.gz", "/etc/"},
        {"php-8.2.tar.gz", "/etc/php/8.2/"},
        {"something.tar.gz", "/etc/"},
        // A crafted name never leaves /etc/php's versions.
        {"php-...tar.gz", "/etc/"},
        {"php-a/b.tar.gz", "/etc/"},
    };
    for (const Case& c : cases) EXPECT_EQ(archiveDestination(c.archive), c.want) << c.archive;
}

}  // namespace
}  // namespace tamrel::backup::state
