// A Joomla installation's offline switch, cache cleaning and panel commands: configuration.php
// rewritten with its mode as the customer's, the caches swept by hand when the command line
// fails, and the refused commands of the panel, under the recording runner.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/user_account.hpp"
#include "joomla/maintenance/joomla_cache_sweep.hpp"
#include "joomla/maintenance/joomla_cli_command.hpp"
#include "joomla/maintenance/joomla_offline_switch.hpp"
#include "support/customer_commands.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

namespace stdfs = std::filesystem;

// The fixture is only a home directory; each test writes the files it needs. The tests call the
// offline switch, the cache cleaning and the panel command in turn, and compare the JSON answer
// with what is on disk or in the recorder.
class JoomlaMaintenance : public ::testing::Test {
  protected:
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    test::TempDir home;
};

TEST_F(JoomlaMaintenance, TheOfflineSwitchRewritesOnlyQuotedValues) {
    // The first row has $offline_message, which begins with the same name and must stay as it is.
    // The second has two assignments with different spacing, and both are set, with 'yes' becoming
    // '0' as well. The third has an unquoted value, which is left alone.
    const struct {
        const char* before;
        bool enable;
        const char* after;
    } cases[] = {
        {"public $offline = '0';\npublic $offline_message = 'x';", true,
         "public $offline = '1';\npublic $offline_message = 'x';"},
        {"public $offline='1'; public $offline  =  'yes';", false,
         "public $offline='0'; public $offline  =  '0';"},
        {"public $offline = false;", true, "public $offline = false;"},
    };
    const std::string file = home / "public_html/configuration.php";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // Written anew for each row, with a mode of 0640 set afterwards, so the checks below show
        // whether the rewrite keeps the mode.
        home.write("public_html/configuration.php", c.before);
        ::chmod(file.c_str(), 0640);
        auto switched = switchJoomlaOffline(site(), c.enable);
        ASSERT_TRUE(switched) << switched.error().error;
        EXPECT_EQ(dumpJson(toJson(*switched)), std::string(R"({"maintenance_mode":")") +
                                                   (c.enable ? "enabled" : "disabled") + "\"}");
        EXPECT_EQ(test::fileText(file), c.after);
        EXPECT_EQ(test::modeOf(file), 0640u);
        // The file was written by the test's own account, so finding it owned by "nobody" shows
        // that the switch hands it over.
        EXPECT_EQ(test::ownerOf(file), host::lookupUserAccount("nobody")->uid);
    }

    // A missing file, and one that is a link, are refused.
    stdfs::remove(file);
    auto switched = switchJoomlaOffline(site(), true);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message, "configuration.php konnte nicht gelesen werden");
    // The link's target has a value the switch would change. That it is the same at the end shows
    // the link was refused before a write, and not followed to a file outside the site.
    const std::string elsewhere = home.write("elsewhere.php", "public $offline = '0';");
    stdfs::create_symlink(elsewhere, file);
    switched = switchJoomlaOffline(site(), true);
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().status, 500);
    EXPECT_EQ(test::fileText(elsewhere), "public $offline = '0';");
}

TEST_F(JoomlaMaintenance, CacheCleaningSweepsByHandWhenTheCommandLineFails) {
    // Both cache directories get two entries that have to survive, index.html and .htaccess, and
    // two that have to go, a subdirectory with a file and a plain file.
    for (const char* dir : {"cache", "administrator/cache"}) {
        home.write(std::string("public_html/") + dir + "/index.html", "");
        home.write(std::string("public_html/") + dir + "/.htaccess", "");
        home.write(std::string("public_html/") + dir + "/com_content/page.php", "");
        home.write(std::string("public_html/") + dir + "/entry.php", "");
    }
    const std::string outside = home.write("keep/file.php", "");
    // A link in the cache to a directory outside it: the sweep has to remove the link and leave
    // keep/file.php.
    stdfs::create_symlink(home / "keep", home / "public_html/cache/link");
    {
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 0, .out = "Cleaned\n"});
        EXPECT_EQ(dumpJson(toJson(cleanJoomlaCache(site()))), R"({"output":"Cleaned"})");
        // The command only pretends to have cleaned, so a file still in place proves that the
        // sweep by hand does not run after a success.
        EXPECT_TRUE(stdfs::exists(home / "public_html/cache/entry.php"));
        EXPECT_EQ(test::customerCommands(recorder)[0][2], "cache:clean");
    }
    exec::RecordingRunner recorder;
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 1});
    // After a failure the output is this fixed text in place of what the command wrote.
    EXPECT_EQ(cleanJoomlaCache(site()).output, "Cache-Verzeichnisse manuell bereinigt");
    for (const char* dir : {"cache", "administrator/cache"}) {
        std::vector<std::string> left;
        for (const auto& entry : stdfs::directory_iterator(home / "public_html/" + dir)) {
            left.push_back(entry.path().filename());
        }
        // directory_iterator gives no fixed order. Sorted, ".htaccess" comes before "index.html",
        // as the dot sorts before letters.
        std::sort(left.begin(), left.end());
        // The list is complete, so it also shows that the link is gone from cache.
        EXPECT_EQ(left, (std::vector<std::string>{".htaccess", "index.html"})) << dir;
    }
    EXPECT_TRUE(stdfs::exists(outside));
}

TEST_F(JoomlaMaintenance, PanelCommandsRunAsWords) {
    exec::RecordingRunner recorder;
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 0, .out = " listed \n"});
    // The text is split at spaces and tabs, and runs of them count as one. Quotes have no meaning
    // here: 'a b' becomes the two words 'a and b', each keeping its quote mark.
    auto ran = runJoomlaCommand(site(), "  extension:list\t--type=plugin  'a b' ");
    ASSERT_TRUE(ran);
    EXPECT_EQ(dumpJson(toJson(*ran)), R"({"output":"listed","exit_code":0})");
    const auto commands = test::customerCommands(recorder);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(commands[0].begin() + 2, commands[0].end()),
              (std::vector<std::string>{"extension:list", "--type=plugin", "'a", "b'"}));

    // A command that fails is still a result and not a refusal, but its details are dropped:
    // status 3 with "partial" is answered as exit code 1 with an empty output.
    recorder.answer({"systemd-run"}, exec::RunResult{.exitCode = 3, .out = "partial"});
    ran = runJoomlaCommand(site(), "site:list");
    ASSERT_TRUE(ran);
    EXPECT_EQ(dumpJson(toJson(*ran)), R"({"output":"","exit_code":1})");
}

TEST_F(JoomlaMaintenance, RefusedPanelCommandsRunNothing) {
    // One recorder for all rows, so its empty list at the end covers each of them.
    exec::RecordingRunner refused;
    // A blocked word is found anywhere in the text and in any case: config:settings is refused for
    // the config:set it contains, site:update for site:up, and "x site:down" although the word is
    // not at the start.
    for (auto [command, word] :
         {std::pair{"DATABASE:EXPORT --all", "database:export"},
          std::pair{"config:settings", "config:set"}, std::pair{"x site:down", "site:down"},
          std::pair{"site:update", "site:up"}}) {
        auto blocked = runJoomlaCommand(site(), command);
        ASSERT_FALSE(blocked) << command;
        EXPECT_EQ(blocked.error().status, 403);
        // The refusal names the blocked word in lower case, not the command as it was typed.
        EXPECT_EQ(blocked.error().error, std::string("blocked command: ") + word);
        EXPECT_EQ(blocked.error().message, "Dieser Befehl ist nicht erlaubt");
    }
    EXPECT_TRUE(refused.calls().empty());
}

}  // namespace
}  // namespace tamrel::joomla
