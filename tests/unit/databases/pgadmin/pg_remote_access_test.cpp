#include <string>

#include <gtest/gtest.h>

#include "databases/pgadmin/pg_remote_access.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::databases {
namespace {

TEST(PGRemoteAccess, TheMainConfigurationIsThatOfTheHighestVersion) {
    test::TempDir root;
    EXPECT_EQ(pgMainConfDir(root.path()).error().text(), "no PostgreSQL cluster configured");
    // A cluster not called main does not count, even with the highest version.
    root.write("17/other/postgresql.conf", "");
    EXPECT_FALSE(pgMainConfDir(root.path()));
    // Versions compare as numbers: as text, 9.6 would come after 15.
    root.write("9.6/main/postgresql.conf", "");
    root.write("15/main/postgresql.conf", "");
    EXPECT_EQ(pgMainConfDir(root.path()).value(), root / "15/main");
    root.write("17/main/postgresql.conf", "");
    EXPECT_EQ(pgMainConfDir(root.path()).value(), root / "17/main");
}

TEST(PGRemoteAccess, AnAddressIsInPgHbaOnlyAsAWholeField) {
    EXPECT_EQ(pgRemoteHBALine("1.2.3.4"),
              "host\tall\tall\t1.2.3.4/32\tscram-sha-256\t# tamrel-remote-access");
    // A commented-out line counts as found, so a line that was switched off is not added again.
    // The address is matched with its /32 as one field: /320 fails, and so does the older form
    // with a separate netmask.
    struct Case {
        const char* hba;
        bool found;
    } cases[] = {
        {"host\tall\tall\t1.2.3.4/32\tscram-sha-256\n", true},
        {"local all postgres peer\nhost all all 1.2.3.4/32 md5\r\n", true},
        {"# host all all 1.2.3.4/32 scram-sha-256\n", true},
        {"host\tall\tall\t11.2.3.4/32\tscram-sha-256\t# tamrel-remote-access\n", false},
        {"host all all 1.2.3.40/32 md5\n", false},
        {"host all all 1.2.3.4/320 md5\n", false},
        {"host all all 1.2.3.4 255.255.255.255 md5\n", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(pgHBAHasAddress(c.hba, "1.2.3.4"), c.found) << c.hba;
}

TEST(PGRemoteAccess, OneRuleMustCarryBothTheAddressAndTheComment) {
    const std::string head =
        "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; "
        "policy accept;\n";
    // In the third row the address and the comment belong to different rules; in the fourth the
    // address stands only inside the comment's text. Searching the whole listing for both would
    // wrongly accept them.
    struct Case {
        const char* rules;
        bool found;
    } cases[] = {
        {"\t\tip saddr 1.2.3.4 tcp dport 5432 accept comment \"tamrel-pg-remote\"\n", true},
        {"\t\tip saddr 11.2.3.4 tcp dport 5432 accept comment \"tamrel-pg-remote\"\n", false},
        {"\t\tip saddr 1.2.3.4 tcp dport 22 accept\n"
         "\t\tip saddr 5.6.7.8 tcp dport 5432 accept comment \"tamrel-pg-remote\"\n",
         false},
        {"\t\tip saddr 5.6.7.8 tcp dport 5432 accept comment \"tamrel-pg-remote 1.2.3.4\"\n",
         false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The row is set between the chain's head and its closing braces, so the lookup sees a
        // whole listing as nft prints it.
        EXPECT_EQ(pgRemoteRuleListed(head + c.rules + "\t}\n}\n", "1.2.3.4"), c.found) << c.rules;
    }
}

}  // namespace
}  // namespace tamrel::databases
