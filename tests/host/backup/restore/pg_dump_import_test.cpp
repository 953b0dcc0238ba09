// A snapshot's PostgreSQL dump loaded into its database with the owner role's rights, against the
// sandbox's PostgreSQL 15: what a plain dump puts back, what a hostile dump cannot change, a
// database that now belongs to another role left alone, and the temporary roles and accounts of
// a killed run dropped at the next start.

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/restore/pg_dump_import.hpp"
#include "backup/restore/pg_dump_owner.hpp"
#include "databases/postgres.hpp"
#include "support/database_servers.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using test::psqlSuperuser;
using test::shell;
using ::testing::HasSubstr;

constexpr const char* dumpPath = "/var/backups/pg-import-test.pgsql";

// The dump with the owner record the backup run writes beside it: the role that owns
// `recordedFrom` now.
void writeDump(const std::string& text, const char* recordedFrom = "pgimp_shop") {
    shell("mkdir -p /var/backups");
    std::ofstream(dumpPath) << text;
    ASSERT_TRUE(recordPGDumpOwner({}, recordedFrom, dumpPath));
}

class PGDumpImportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        test::startPostgreSQL();
        for (const char* db : {"pgimp_shop", "pgimp_other"}) {
            ASSERT_TRUE(databases::provisionPGDatabase({}, db, std::string(db) + "_owner",
                                                       "pw-of-" + std::string(db)));
        }
        psqlSuperuser("CREATE TABLE secret (v text); INSERT INTO secret VALUES ('kept');",
                      "pgimp_other");
        psqlSuperuser("ALTER TABLE secret OWNER TO pgimp_other_owner", "pgimp_other");
    }

    // Nothing the loads may have touched outside the target database changed, and no loading role
    // is left.
    static void expectNothingElseChanged() {
        EXPECT_EQ(psqlSuperuser("SELECT string_agg(v, ',') FROM secret", "pgimp_other"), "kept\n");
        EXPECT_EQ(
            psqlSuperuser("SELECT count(*) FROM pg_roles WHERE rolname LIKE 'tamrel_restore_%' "
                          "OR rolname = 'intruder' OR (rolname LIKE 'pgimp_%' AND "
                          "(rolsuper OR rolcreaterole OR rolcreatedb))"),
            "0\n");
        EXPECT_EQ(test::runShell("grep -c '^_tamrel-pgload-' /etc/passwd").output, "0\n");
        EXPECT_EQ(test::runShell("ls -d /tmp/_tamrel-pgload-* 2>/dev/null | wc -l").output, "0\n");
    }
};

TEST_F(PGDumpImportTest, ADumpReplacesTheDatabaseAsItsOwner) {
    // psql runs as an account of this load alone, which alone reads the password file; the
    // password is in no environment.
    shell("mkdir -m 1777 -p /var/tmp/pgrec");
    writeDump(
        "CREATE TABLE public.orders (id int);\nINSERT INTO public.orders VALUES (1), (2);\n"
        "\\! id -un >/var/tmp/pgrec/account; stat -c '%a %U' \"$PGPASSFILE\" >/var/tmp/pgrec/pass; "
        "env >/var/tmp/pgrec/env\n");
    auto first = importPGDump({}, "pgimp_shop", dumpPath);
    ASSERT_TRUE(first) << first.error().text();
    const std::string account = test::runShell("cat /var/tmp/pgrec/account").output;
    EXPECT_THAT(account, ::testing::MatchesRegex("_tamrel-pgload-[0-9a-f]{12}\n"));
    EXPECT_EQ(test::runShell("cat /var/tmp/pgrec/pass").output, "600 " + account);
    EXPECT_THAT(test::runShell("cat /var/tmp/pgrec/env").output,
                ::testing::Not(HasSubstr("PGPASSWORD")));
    // Loaded again: what the database held is replaced, not doubled or refused.
    writeDump("CREATE TABLE public.orders (id int);\nINSERT INTO public.orders VALUES (3);\n");
    auto again = importPGDump({}, "pgimp_shop", dumpPath);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(psqlSuperuser("SELECT string_agg(id::text, ',') FROM orders", "pgimp_shop"), "3\n");
    EXPECT_EQ(
        psqlSuperuser("SELECT tableowner FROM pg_tables WHERE tablename = 'orders'", "pgimp_shop"),
        "pgimp_shop_owner\n");
    expectNothingElseChanged();
}

TEST_F(PGDumpImportTest, AHostileDumpChangesNothingOutsideAndNothingInside) {
    psqlSuperuser(
        "DROP TABLE IF EXISTS orders; CREATE TABLE orders (id int); "
        "INSERT INTO orders VALUES (7); ALTER TABLE orders OWNER TO pgimp_shop_owner",
        "pgimp_shop");
    for (const char* hostile : {
             "RESET ROLE;\nALTER ROLE pgimp_shop_owner SUPERUSER;\n",
             "RESET ROLE;\nCREATE ROLE intruder LOGIN;\n",
             "ALTER ROLE pgimp_other_owner PASSWORD 'taken';\n",
             "\\connect pgimp_other\nDROP TABLE secret;\n",
             "\\! touch /root/pg-import-ran-as-root\n",
         }) {
        SCOPED_TRACE(hostile);
        writeDump(std::string("CREATE TABLE public.orders (id int);\n") + hostile);
        auto loaded = importPGDump({}, "pgimp_shop", dumpPath);
        if (std::string(hostile).starts_with("\\!")) {
            EXPECT_FALSE(test::runShell("test -e /root/pg-import-ran-as-root").status == 0);
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_THAT(loaded.error().text(), HasSubstr("psql import pgimp_shop: "));
        }
        // A failed load leaves the database as it was.
        if (!loaded) {
            EXPECT_EQ(psqlSuperuser("SELECT string_agg(id::text, ',') FROM orders", "pgimp_shop"),
                      "7\n");
        }
        expectNothingElseChanged();
    }
}

TEST_F(PGDumpImportTest, RefusesWhatItCannotLoadAsAnOwner) {
    writeDump("SELECT 1;\n");
    psqlSuperuser("DROP DATABASE IF EXISTS pgimp_super");
    psqlSuperuser("CREATE DATABASE pgimp_super");
    struct Case {
        const char* database;
        const char* error;
    } cases[] = {
        {"pgimp_missing", "database pgimp_missing does not exist"},
        {"pgimp_super",
         "database pgimp_super is owned by the superuser role postgres: not restored"},
        {"bad;name", "invalid database name: \"bad;name\""},
        // The snapshot's database now belongs to another role: left as it is.
        {"pgimp_other",
         "database pgimp_other is owned by the role pgimp_other_owner, the snapshot's dump by the "
         "role pgimp_shop_owner: not restored"},
    };
    for (const Case& c : cases) {
        auto loaded = importPGDump({}, c.database, dumpPath);
        ASSERT_FALSE(loaded) << c.database;
        EXPECT_EQ(loaded.error().text(), c.error);
    }
    // A dump without an owner record (an older backup run's) is not loaded anywhere.
    shell(std::string("rm ") + dumpPath + ".owner");
    auto unrecorded = importPGDump({}, "pgimp_shop", dumpPath);
    ASSERT_FALSE(unrecorded);
    EXPECT_EQ(unrecorded.error().text(), "snapshot records no owner of database pgimp_shop");
    expectNothingElseChanged();
}

// An agent killed during a load leaves its role (with what it came to own) and its account; the
// next start drops both, hands the objects to the database's owner and keeps other roles.
TEST_F(PGDumpImportTest, TheStartDropsWhatAKilledLoadLeft) {
    psqlSuperuser(
        "CREATE ROLE tamrel_restore_0123456789abcdef LOGIN PASSWORD 'x' IN ROLE pgimp_shop_owner; "
        "CREATE ROLE tamrel_restore_keep");
    psqlSuperuser(
        "DROP TABLE IF EXISTS left_behind; CREATE TABLE left_behind (v int); "
        "ALTER TABLE left_behind OWNER TO tamrel_restore_0123456789abcdef",
        "pgimp_shop");
    shell(
        "useradd --system --no-create-home --shell /usr/sbin/nologin _tamrel-pgload-00aa11bb22cc "
        "&& mkdir /tmp/_tamrel-pgload-00aa11bb22cc-Ab12Cd && "
        "printf secret >/tmp/_tamrel-pgload-00aa11bb22cc-Ab12Cd/pgpass");
    dropLeftoverPGRestoreRoles();
    EXPECT_EQ(psqlSuperuser("SELECT string_agg(rolname, ',') FROM pg_roles WHERE rolname LIKE "
                            "'tamrel_restore_%'"),
              "tamrel_restore_keep\n");
    EXPECT_EQ(psqlSuperuser("SELECT tableowner FROM pg_tables WHERE tablename = 'left_behind'",
                            "pgimp_shop"),
              "pgimp_shop_owner\n");
    psqlSuperuser("DROP ROLE tamrel_restore_keep");
    expectNothingElseChanged();
}

}  // namespace
}  // namespace tamrel::backup
