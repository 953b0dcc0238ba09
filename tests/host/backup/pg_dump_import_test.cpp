// A snapshot's PostgreSQL dump loaded into its database with the owner role's rights, against the
// sandbox's PostgreSQL 15: what a plain dump puts back, and what a hostile dump cannot change.

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/restore/pg_dump_import.hpp"
#include "databases/postgres.hpp"
#include "support/database_servers.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using test::psqlSuperuser;
using test::shell;
using ::testing::HasSubstr;

constexpr const char* dumpPath = "/var/backups/pg-import-test.pgsql";

void writeDump(const std::string& text) {
    shell("mkdir -p /var/backups");
    // Opening truncates the file, so a dump replaces the one before. The temporary stream is
    // closed at the end of the statement, before an import reads the file.
    std::ofstream(dumpPath) << text;
}

class PGDumpImportTest : public ::testing::Test {
  protected:
    // Runs once for the suite, so the databases and what a test leaves in them carry over to the
    // next. For pgimp_shop the owner is pgimp_shop_owner.
    static void SetUpTestSuite() {
        test::startPostgreSQL();
        for (const char* db : {"pgimp_shop", "pgimp_other"}) {
            ASSERT_TRUE(databases::provisionPGDatabase({}, db, std::string(db) + "_owner",
                                                       "pw-of-" + std::string(db)));
        }
        psqlSuperuser("CREATE TABLE secret (v text); INSERT INTO secret VALUES ('kept');",
                      "pgimp_other");
        // The superuser created the table, so it is handed to the database's owner to look like
        // that owner's ordinary data.
        psqlSuperuser("ALTER TABLE secret OWNER TO pgimp_other_owner", "pgimp_other");
    }

    // Nothing the loads may have touched outside the target database changed, and no loading role
    // is left.
    static void expectNothingElseChanged() {
        EXPECT_EQ(psqlSuperuser("SELECT string_agg(v, ',') FROM secret", "pgimp_other"), "kept\n");
        // Counts three kinds of role in one query: leftover loading roles, the one a hostile dump
        // tries to create, and test roles that gained superuser, role or database creation rights.
        EXPECT_EQ(
            psqlSuperuser("SELECT count(*) FROM pg_roles WHERE rolname LIKE 'tamrel_restore_%' "
                          "OR rolname = 'intruder' OR (rolname LIKE 'pgimp_%' AND "
                          "(rolsuper OR rolcreaterole OR rolcreatedb))"),
            "0\n");
    }
};

TEST_F(PGDumpImportTest, ADumpReplacesTheDatabaseAsItsOwner) {
    writeDump("CREATE TABLE public.orders (id int);\nINSERT INTO public.orders VALUES (1), (2);\n");
    ASSERT_TRUE(importPGDump({}, "pgimp_shop", dumpPath));
    // Loaded again: what the database held is replaced, not doubled or refused.
    writeDump("CREATE TABLE public.orders (id int);\nINSERT INTO public.orders VALUES (3);\n");
    // Had the old table stayed, CREATE TABLE would fail or the rows would add up to 1,2,3. The
    // result of 3 shows that the earlier content went first.
    auto again = importPGDump({}, "pgimp_shop", dumpPath);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(psqlSuperuser("SELECT string_agg(id::text, ',') FROM orders", "pgimp_shop"), "3\n");
    EXPECT_EQ(
        psqlSuperuser("SELECT tableowner FROM pg_tables WHERE tablename = 'orders'", "pgimp_shop"),
        "pgimp_shop_owner\n");
    expectNothingElseChanged();
}

TEST_F(PGDumpImportTest, AHostileDumpChangesNothingOutsideAndNothingInside) {
    // Sets a known row whatever an earlier test left, so this test also works when run alone.
    psqlSuperuser(
        "DROP TABLE IF EXISTS orders; CREATE TABLE orders (id int); "
        "INSERT INTO orders VALUES (7); ALTER TABLE orders OWNER TO pgimp_shop_owner",
        "pgimp_shop");
    // RESET ROLE returns to the role that logged in, so these dumps would succeed if the load
    // merely switched down from a superuser. \connect and \! are psql's own commands, which
    // database rights do not cover.
    for (const char* hostile : {
             "RESET ROLE;\nALTER ROLE pgimp_shop_owner SUPERUSER;\n",
             "RESET ROLE;\nCREATE ROLE intruder LOGIN;\n",
             "ALTER ROLE pgimp_other_owner PASSWORD 'taken';\n",
             "\\connect pgimp_other\nDROP TABLE secret;\n",
             "\\! touch /root/pg-import-ran-as-root\n",
         }) {
        SCOPED_TRACE(hostile);
        // The harmless CREATE TABLE comes first, so a load that fails later already has something
        // to undo.
        writeDump(std::string("CREATE TABLE public.orders (id int);\n") + hostile);
        auto loaded = importPGDump({}, "pgimp_shop", dumpPath);
        // For the shell command the load may succeed or fail; what counts is that root did not run
        // it, shown by the missing file.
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
    // Created by the superuser without an OWNER clause, so it belongs to postgres and there is no
    // ordinary owner whose rights a load could use.
    psqlSuperuser("CREATE DATABASE pgimp_super");
    struct Case {
        const char* database;
        const char* error;
    } cases[] = {
        {"pgimp_missing", "database pgimp_missing does not exist"},
        {"pgimp_super",
         "database pgimp_super is owned by the superuser role postgres: not restored"},
        {"bad;name", "invalid database name: \"bad;name\""},
    };
    for (const Case& c : cases) {
        auto loaded = importPGDump({}, c.database, dumpPath);
        ASSERT_FALSE(loaded) << c.database;
        EXPECT_EQ(loaded.error().text(), c.error);
    }
    expectNothingElseChanged();
}

}  // namespace
}  // namespace tamrel::backup
