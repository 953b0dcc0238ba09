// A WordPress staging copy made under the recording runner: the files copied as the customer,
// the staging database loaded by wp-cli from an export of the live one, the vhost written into
// a test directory; and where each failure stops.
#include "staging/wordpress/wp_staging_copy.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/customer/customer_paths.hpp"
#include "support/files.hpp"
#include "support/test_root.hpp"
#include "unit/staging/cms_staging_commands.hpp"

namespace tamrel::staging {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

class WPStagingCopy : public ::testing::Test {
  protected:
    // The clone writes its vhost into this directory, so it has to be there first. Both configured
    // directories lie under the test root, which keeps the host's own configuration out of the
    // test.
    void SetUp() override {
        std::filesystem::create_directories(vhosts);
        cfg.nginxConfigDir = vhosts;
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        dir.write("home/public_html/index.php", "<?php\n");
    }

    // "nobody" stands for the customer: an account every host has.
    const wordpress::WPSite live() const {
        return {.dir = home + "/public_html", .user = "nobody"};
    }
    // Runs the clone with an nginx transaction made by the test root. The failure table below
    // calls the function without one, since each of its rows stops before nginx is asked.
    Outcome<CMSStagingCopy> clone() {
        return cloneWordPressStaging(
            cfg, live(), target, {},
            {.home = home, .vhostDir = vhosts, .transaction = dir.nginxTransaction()});
    }
    // Puts the program and its path option before the given words: wp("/x", {"db", "import"})
    // gives wp --path=/x db import. The path decides which site's wp-config.php wp-cli reads, so
    // it tells live commands from staging ones.
    Args wp(const std::string& where, Args args) const {
        args.insert(args.begin(), {"wp", "--path=" + where});
        return args;
    }
    Args mysql(const std::string& statement) const { return {"mysql", "-e", statement}; }

    // Members are initialised in the order they are declared, and the paths below are built from
    // dir, home, vhosts and target. Moving one above what it uses would read an object that is not
    // built yet.
    test::TestRoot dir;
    const std::string home = dir / "home";
    const std::string vhosts = dir / "vhosts";
    const CMSCloneTarget target{.path = dir / "home/staging",
                                .url = "https://staging.example.test",
                                .branch = "8.3",
                                .domain = "staging.example.test"};
    // The name joins the user, "staging" and the domain with its dots turned into dashes: nobody
    // and staging.example.test give nobody-staging-staging-example-test.conf.
    const std::string vhost = vhosts + "/nobody-staging-staging-example-test.conf";
    // The slash after the source makes rsync copy what is in public_html and not the directory
    // itself. With --delete, files in the target that the live site lacks are removed.
    const Args copyFiles = {"rsync",          "-a",       "--no-devices",
                            "--no-specials",  "--delete", home + "/public_html/",
                            target.path + "/"};
    Config cfg;
};

TEST_F(WPStagingCopy, CopiesFilesAndDatabaseThenPublishesTheVhost) {
    exec::RecordingRunner recorder;
    // The words are matched inside the command, because each wp call begins with wp and its --path
    // option. The scripted answer ends in a newline, which must be gone by the time the name
    // stands in the GRANT below.
    recorder.answerContaining({"config", "get", "DB_USER"}, test::exitedSaying(0, "wpuser\n"));
    recorder.answerContaining({"option", "get", "siteurl"},
                              test::exitedSaying(0, "https://live.example.test\n"));
    auto made = clone();
    ASSERT_TRUE(made) << made.error().error;
    // Part of the name is made at run time, so the test takes it from the result and uses it to
    // build the commands it expects.
    const std::string db = made->stagingDBName;
    EXPECT_TRUE(db.starts_with("staging_")) << db;
    EXPECT_EQ(dumpJson(toJson(*made)),
              R"({"staging_path":")" + target.path +
                  R"(","staging_url":"https://staging.example.test","staging_db_name":")" + db +
                  R"(","nginx_config_path":")" + vhost + R"("})");

    // The dump's name is the customer's to know only: the database and a random part.
    const std::string tmp = customer::customerTmpDir("nobody");
    Calls calls = test::cmsCommands(recorder);
    // Stops the test here if there are too few commands, since calls[5] would otherwise read past
    // the end.
    ASSERT_GE(calls.size(), 6u);
    // Counted from zero, the export is command 5, after rsync, the DB_USER lookup, CREATE, GRANT
    // and mkdir. Its last argument is the dump file.
    const std::string dump = calls[5].back();
    EXPECT_TRUE(dump.starts_with(tmp + "/" + db + "_") && dump.ends_with(".sql")) << dump;
    // Longer than the same name with nothing between "_" and ".sql", which shows that a further
    // part was added there.
    EXPECT_GT(dump.size(), (tmp + "/" + db + "_.sql").size());
    // The order matters. The copied wp-config.php still names the live database, so DB_NAME must
    // be changed before the import, or the dump would be loaded over the live data. The temporary
    // directory is made with mode 0700 before the export writes into it, and the dump is removed
    // once it is loaded. The URL is replaced only in the staging copy and only after the import
    // has filled its tables. MySQL reads "_" in a granted database name as a wildcard, so the
    // GRANT takes its name from grantedName.
    EXPECT_EQ(
        calls,
        (Calls{copyFiles,
               wp(live().dir, {"config", "get", "DB_USER"}),
               mysql("CREATE DATABASE `" + db + "`"),
               mysql("GRANT ALL ON `" + test::grantedName(db) + "`.* TO 'wpuser'@'localhost'"),
               {"mkdir", "-p", "-m", "0700", "--", tmp},
               wp(live().dir, {"db", "export", "--single-transaction", dump}),
               wp(target.path, {"config", "set", "DB_NAME", db}),
               wp(target.path, {"db", "import", dump}),
               {"rm", "-f", "--", dump},
               wp(live().dir, {"option", "get", "siteurl"}),
               wp(target.path,
                  {"search-replace", "https://live.example.test", "https://staging.example.test",
                   "--all-tables", "--precise", "--skip-columns=guid"}),
               {"nginx", "-t"}}));
    // rsync is only recorded here, so the directory was made by the clone itself. 65534 is the
    // usual Linux uid of nobody, the user that live() names.
    EXPECT_EQ(test::modeOf(target.path), 0755u);
    EXPECT_EQ(test::ownerOf(target.path), 65534u);
    const std::string text = test::fileText(vhost);
    EXPECT_NE(text.find("server_name staging.example.test;"), std::string::npos) << text;
    EXPECT_NE(text.find(target.path), std::string::npos) << text;
}

// Without a DB_USER no grant is given, and a live site URL that cannot be read replaces nothing.
TEST_F(WPStagingCopy, NoAccountMeansNoGrantAndNoSiteURLNoReplace) {
    // No answer is scripted for DB_USER, so the clone gets no account name from wp-cli and still
    // has to succeed.
    exec::RecordingRunner recorder;
    recorder.answerContaining({"option", "get", "siteurl"}, test::exitedSaying(1, ""));
    auto made = clone();
    ASSERT_TRUE(made) << made.error().error;
    for (const Args& call : test::cmsCommands(recorder)) {
        // Index 2 is the statement in "mysql -e ..." and the first word after the path option in a
        // wp call. The size check comes first, so shorter commands are never indexed, and the
        // message is only built when the check has failed.
        EXPECT_FALSE(call.size() > 2 && call[2].starts_with("GRANT")) << call[2];
        EXPECT_FALSE(call.size() > 2 && call[2] == "search-replace");
    }
}

// Each stop answers as the route does and runs nothing after it; what was made stays.
TEST_F(WPStagingCopy, EachFailureAnswersAndStopsThere) {
    struct Case {
        std::string name;
        // For words that do not open the command, such as those of a wp call, where the path
        // option comes first.
        std::vector<std::pair<Args, exec::RunResult>> containing;
        // For commands known by their first words; "mysql -e" catches the first statement sent.
        std::vector<std::pair<Args, exec::RunResult>> prefixed;
        int status;
        // Compared with starts_with, so a row may give just the fixed beginning of an error.
        std::string errorStart;
        std::string message;
        std::string lastCommand;  // the first word of the last command run
        bool dirMade;
    };
    // The last command shows where each row stopped. With "wp-user" refused, that is still the wp
    // lookup, so no database has been created. When the export or the import fails, it is rm,
    // because the dump is removed on failure too. Where a command printed several lines, the error
    // quotes the last: "sent 1" is dropped and "rsync error: some files" stays.
    const std::vector<Case> cases{
        {"file copy",
         {{{"rsync"}, test::exitedSaying(23, "sent 1\nrsync error: some files\n")}},
         {},
         500,
         "rsync: exit status 23: rsync error: some files",
         "Dateien kopieren fehlgeschlagen",
         "rsync",
         true},
        {"database user",
         {{{"config", "get", "DB_USER"}, test::exitedSaying(0, "wp-user\n")}},
         {},
         500,
         "invalid_db_user",
         "Ungültiger DB-Benutzer in wp-config.php",
         "wp",
         true},
        {"staging database",
         {},
         {{{"mysql", "-e"}, test::exitedSaying(1, "", "ERROR 1044: access denied")}},
         500,
         "mysql step",
         "DB-Export fehlgeschlagen",
         "mysql",
         true},
        {"export",
         {{{"db", "export"}, test::exitedSaying(1, "Error: no connection\n")}},
         {},
         500,
         "export: exit status 1: Error: no connection",
         "DB-Export fehlgeschlagen",
         "rm",
         true},
        {"import",
         {{{"db", "import"}, test::exitedSaying(1, "", "ERROR 1064 at line 3")}},
         {},
         500,
         "wp-cli: exit status 1: ERROR 1064 at line 3",
         "DB-Import in Staging fehlgeschlagen",
         "rm",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner local;
        for (const auto& [run, answer] : c.containing) local.answerContaining(run, answer);
        for (const auto& [prefix, answer] : c.prefixed) local.answer(prefix, answer);
        // All rows share the fixture's target path, and a failed clone leaves its directory
        // behind. Without this, the check on dirMade could pass on the directory of the row
        // before.
        std::filesystem::remove_all(target.path);
        auto made =
            cloneWordPressStaging(cfg, live(), target, {}, {.home = home, .vhostDir = vhosts});
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().status, c.status);
        EXPECT_TRUE(made.error().error.starts_with(c.errorStart)) << made.error().error;
        EXPECT_EQ(made.error().message, c.message);
        Calls calls = test::cmsCommands(local);
        // back() on an empty list is undefined, so the test stops here if nothing was run.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back()[0], c.lastCommand);
        EXPECT_EQ(std::filesystem::exists(target.path), c.dirMade);
        EXPECT_FALSE(std::filesystem::exists(vhost));
    }
}

// nginx refusing the staging vhost does not fail the clone: the vhost is taken out again, nothing
// is reloaded, and the answer names no vhost.
TEST_F(WPStagingCopy, AVhostNginxRefusesIsTakenOutAgain) {
    exec::RecordingRunner recorder;
    // Gives the clone a reload command, so that the loop over the calls below has something
    // definite to look for.
    cfg.nginxReloadCmd = "systemctl reload nginx";
    recorder.answer(
        {"nginx", "-t"},
        test::exitedSaying(1, "nginx: [emerg] unknown directive\nnginx: test failed\n"));
    auto made = clone();
    ASSERT_TRUE(made) << made.error().error;
    EXPECT_EQ(dumpJson(toJson(*made)),
              R"({"staging_path":")" + target.path +
                  R"(","staging_url":"https://staging.example.test","staging_db_name":")" +
                  made->stagingDBName + R"(","nginx_config_path":""})");
    EXPECT_FALSE(std::filesystem::exists(vhost));
    // The whole directory is checked, so a temporary or backup file left beside the vhost would
    // fail as well.
    EXPECT_TRUE(std::filesystem::is_empty(vhosts));
    EXPECT_TRUE(std::filesystem::is_directory(target.path)) << "the copy itself stays";
    for (const Args& call : recorder.calls()) {
        EXPECT_NE(call, (Args{"systemctl", "reload", "nginx"}));
    }
    // The configuration test is the last command of the clone, so nothing is run after the
    // refusal.
    EXPECT_EQ(test::cmsCommands(recorder).back(), (Args{"nginx", "-t"}));
}

// A file at the vhost's name that the agent did not write for this customer stops the clone
// before anything is made.
TEST_F(WPStagingCopy, AVhostFileNotTheCustomersIsAConflict) {
    // Writes to the very path that the fixture's vhost names, with text that does not mark it as
    // this customer's.
    dir.write("vhosts/nobody-staging-staging-example-test.conf", "server { listen 80; }\n");
    exec::RecordingRunner recorder;
    auto made = clone();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().status, 409);
    EXPECT_EQ(made.error().message, "Domain wird bereits verwendet");
    // Not even rsync has run, so the conflict is found before the first step that would need
    // undoing.
    EXPECT_TRUE(test::cmsCommands(recorder).empty());
    EXPECT_FALSE(std::filesystem::exists(target.path));
}

}  // namespace
}  // namespace tamrel::staging
