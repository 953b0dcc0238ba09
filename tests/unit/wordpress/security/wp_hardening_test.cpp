// Hardening an installation: each action on a small tree, the wp-cli lines under the recording
// runner, links left alone, and the answer's keys with null for an empty list.
#include "wordpress/security/wp_hardening.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

namespace stdfs = std::filesystem;

// Uses lstat, so a link reports its own mode and not that of its target. A missing file gives 0,
// which none of the modes expected here equals.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class WPHardeningTest : public ::testing::Test {
  protected:
    WPHardeningTest() { stdfs::create_directories(site.dir); }

    // Runs the actions and returns the whole answer as JSON text, so the order of the entries and
    // null for an empty list are compared too.
    std::string result(const std::vector<std::string>& actions) {
        return dumpJson(tamrel::toJson(hardenWPSite(site, root.path(), actions)));
    }

    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
    // The closing comment matters to the test: the new setting has to be inserted before it, where
    // WordPress still reads it ahead of its own start.
    const std::string configText =
        "<?php\ndefine('DB_NAME', 'wp');\n/* That's all, stop editing! */\n";
};

TEST_F(WPHardeningTest, EachActionOnTheTree) {
    const std::string config = root.write("nobody/public_html/wp-config.php", configText);
    ::chmod(config.c_str(), 0600);
    for (const char* name : {"readme.html", "license.txt", "wp-config-sample.php"}) {
        root.write(std::string("nobody/public_html/") + name, "x");
    }
    // The uploads directory is a link to this outside directory. Its readme.html carries a name
    // that remove_readme deletes, and an index.php could be created beside it if the link were
    // followed.
    const std::string outside = root.write("outside/readme.html", "keep");
    stdfs::create_directories(site.dir + "/wp-content");
    stdfs::create_symlink(root / "outside", site.dir + "/wp-content/uploads");

    exec::RecordingRunner recorder;
    // create_uploads_index counts as applied even though it writes nothing here.
    EXPECT_EQ(
        result({"disable_debug", "remove_readme", "disable_file_edit", "create_uploads_index"}),
        R"({"applied":["disable_debug","remove_readme","disable_file_edit",)"
        R"("create_uploads_index"],"errors":null})");
    // Only disable_debug goes through wp-cli, with three settings; the other actions work on the
    // files directly.
    EXPECT_EQ(test::wpCommands(recorder),
              (test::Calls{{"config", "set", "WP_DEBUG", "false", "--raw"},
                           {"config", "set", "WP_DEBUG_LOG", "false", "--raw"},
                           {"config", "set", "WP_DEBUG_DISPLAY", "false", "--raw"}}));
    for (const char* name : {"readme.html", "license.txt", "wp-config-sample.php"}) {
        EXPECT_FALSE(stdfs::exists(site.dir + "/" + name)) << name;
    }
    EXPECT_EQ(test::fileText(config),
              "<?php\ndefine('DB_NAME', 'wp');\ndefine('DISALLOW_FILE_EDIT', true);\n"
              "/* That's all, stop editing! */\n");
    // Rewriting the config must keep its mode, or a file closed to others could become readable to
    // them.
    EXPECT_EQ(modeOf(config), 0600u);
    // The uploads link was no directory of the tree: nothing went through it.
    EXPECT_FALSE(stdfs::exists(root / "outside/index.php"));
    EXPECT_EQ(test::fileText(outside), "keep");

    // A second run changes the config no more.
    EXPECT_EQ(result({"disable_file_edit"}), R"({"applied":["disable_file_edit"],"errors":null})");
    // The first and the last occurrence are at the same position, so the setting stands in the
    // file exactly once.
    EXPECT_EQ(test::fileText(config).find("DISALLOW_FILE_EDIT"),
              test::fileText(config).rfind("DISALLOW_FILE_EDIT"));
}

// (The permission repair needs an account the agent manages; the host tests run it.)
TEST_F(WPHardeningTest, UploadsIndexIsMadeOnlyWhereThereIsNone) {
    // Neither wp-content nor uploads exists yet, so the action also has to create the directories.
    EXPECT_EQ(result({"create_uploads_index"}),
              R"({"applied":["create_uploads_index"],"errors":null})");
    const std::string index = site.dir + "/wp-content/uploads/index.php";
    EXPECT_EQ(test::fileText(index), "<?php // Silence is golden.\n");
    EXPECT_EQ(modeOf(index), 0644u);

    root.write("nobody/public_html/wp-content/uploads/index.php", "<?php // own");
    EXPECT_EQ(result({"create_uploads_index"}),
              R"({"applied":["create_uploads_index"],"errors":null})");
    // An index.php already in place keeps its content, and the action still counts as applied.
    EXPECT_EQ(test::fileText(index), "<?php // own");
}

TEST_F(WPHardeningTest, FailuresAreListedAndTheRestApplied) {
    // Without any action both lists are empty, and both appear as null.
    EXPECT_EQ(result({}), R"({"applied":null,"errors":null})");
    const std::string answer = result({"drop_tables", "disable_file_edit", "remove_readme"});
    // The unknown action and the missing wp-config.php each leave an error in the order requested,
    // and the action after them still runs. Only the beginning is compared, because the system's
    // own error text follows.
    EXPECT_TRUE(answer.starts_with(R"({"applied":["remove_readme"],"errors":["Unknown action: )"
                                   R"(drop_tables","Cannot read wp-config.php: )"))
        << answer;

    const WPSite gone{.dir = root / "nobody/missing", .user = "nobody"};
    auto missing =
        tamrel::toJson(hardenWPSite(gone, root.path(), {"disable_file_edit", "remove_readme"}));
    // Files that are not there need no removal, so remove_readme succeeds even without an
    // installation.
    EXPECT_EQ(missing["applied"], Json::array({"remove_readme"}));
    // Stops the test before the first entry is read from a list that might be empty.
    ASSERT_EQ(missing["errors"].size(), 1u);
    EXPECT_TRUE(missing["errors"][0].get<std::string>().starts_with("Cannot read wp-config.php: "));
}

}  // namespace
}  // namespace tamrel::wordpress
