// The cache of an installation: its state read from wp-cli and the customer's tree, and the cache
// plugins set up, removed and flushed through wp-cli under the recording runner.
#include "wordpress/cache/wp_cache_plugins.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

using test::Calls;

// Holds a customer's tree in a temporary directory. The commands themselves go to the recording
// runner each test creates, so only files a test writes here exist on disk.
class WPCachePlugins : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    // Built from root, which therefore has to stay declared above it: members are initialised in
    // the order of their declaration.
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
};

// The status joins two sources: the plugin list comes from wp-cli, the drop-ins and page files
// from the tree. akismet is in the list but not in the result, because it is not a known cache
// plugin; an inactive cache plugin is still reported with its state.
TEST_F(WPCachePlugins, StatusReadsKnownPluginsDropInsAndThePageStore) {
    root.write("nobody/public_html/wp-content/object-cache.php", "<?php");
    // The two pages hold 5 and 3 bytes, which gives the plugin_cache_files of 2 and
    // plugin_cache_size of 8 expected below.
    root.write("nobody/public_html/wp-content/cache/supercache/a/index.html", "hello");
    root.write("nobody/public_html/wp-content/cache/supercache/b/index.html", "hi!");
    exec::RecordingRunner recorder;
    // The commands are started through systemd-run, so an answer under that name serves the wp-cli
    // line whatever its arguments are.
    recorder.answer({"systemd-run"},
                    test::said(0, R"([{"name":"akismet","status":"active"},)"
                                  R"({"name":"wp-super-cache","status":"inactive"}])"));
    auto status = readWPCacheStatus(site, root.path(), "");
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"plugin", "list", "--format=json", "--fields=name,status"}}));
    EXPECT_EQ(dumpJson(tamrel::toJson(status)),
              R"({"cache_plugins":{"wp-super-cache":"inactive"},"object_cache":true,)"
              R"("page_cache":false,"plugin_cache_files":2,"plugin_cache_size":8,)"
              R"("fastcgi_probe":""})");
}

TEST_F(WPCachePlugins, StatusOfAnUnreadableListOrAMissingTreeIsEmpty) {
    // An entry without a status, a list of numbers and a text that is not JSON: each reads as no
    // plugins instead of breaking the whole status.
    for (const char* listed : {R"([{"name":"wp-rocket"}])", R"([1])", "not json"}) {
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, test::said(0, listed));
        // This test writes no files, so the site's directory does not exist; the drop-in flags
        // must be false and the counts zero.
        EXPECT_EQ(dumpJson(tamrel::toJson(readWPCacheStatus(site, root.path(), ""))),
                  R"({"cache_plugins":{},"object_cache":false,"page_cache":false,)"
                  R"("plugin_cache_files":0,"plugin_cache_size":0,"fastcgi_probe":""})")
            << listed;
    }
}

TEST_F(WPCachePlugins, SetUpAndRemove) {
    struct Case {
        const char* plugin;
        // The full sequence expected: wp-super-cache also needs its option switched on after the
        // activation, while w3-total-cache is done after the install.
        Calls setUp;
    };
    for (const Case& c :
         {Case{"wp-super-cache",
               {{"plugin", "install", "wp-super-cache", "--activate"},
                {"option", "update", "wpsupercache_enabled", "1"}}},
          Case{"w3-total-cache", {{"plugin", "install", "w3-total-cache", "--activate"}}}}) {
        // No answers are set, and the runner then reports success for each command, so the whole
        // sequence runs.
        exec::RecordingRunner recorder;
        auto set = setUpWPCachePlugin(site, c.plugin);
        ASSERT_TRUE(set) << c.plugin;
        EXPECT_EQ(dumpJson(tamrel::toJson(*set)),
                  std::string(R"({"plugin":")") + c.plugin + R"(","status":"active"})");
        EXPECT_EQ(test::wpCommands(recorder), c.setUp);
    }
    exec::RecordingRunner recorder;
    auto removed = removeWPCachePlugin(site, "wp-fastest-cache");
    ASSERT_TRUE(removed);
    EXPECT_EQ(dumpJson(tamrel::toJson(*removed)),
              R"({"plugin":"wp-fastest-cache","status":"removed"})");
    // Removal first asks whether the plugin is there, then deactivates and uninstalls it in one
    // command.
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"plugin", "is-installed", "wp-fastest-cache"},
                     {"plugin", "uninstall", "wp-fastest-cache", "--deactivate"}}));
}

TEST_F(WPCachePlugins, RefusalsAndFailures) {
    {
        exec::RecordingRunner recorder;
        // The name is checked before a command is built. Otherwise "--exec=x" would reach wp-cli
        // as an option instead of a plugin name.
        for (const char* plugin : {"wp-rocket", "--exec=x", ""}) {
            for (const auto& refused :
                 {setUpWPCachePlugin(site, plugin), removeWPCachePlugin(site, plugin)}) {
                ASSERT_FALSE(refused) << plugin;
                EXPECT_EQ(refused.error().status, 400);
                EXPECT_EQ(refused.error().error, "unsupported cache plugin");
            }
        }
        EXPECT_TRUE(recorder.calls().empty());
    }
    exec::RecordingRunner recorder;
    // From here on each command fails unless a more specific answer is added further down.
    recorder.answer({"systemd-run"}, test::said(1, "", "Error: no network"));
    // A failed is-installed is answered with 404 and ends the removal, so the one recorded command
    // is that question.
    auto notThere = removeWPCachePlugin(site, "wp-super-cache");
    ASSERT_FALSE(notThere);
    EXPECT_EQ(notThere.error().status, 404);
    EXPECT_EQ(notThere.error().error, "plugin_not_installed");
    EXPECT_EQ(notThere.error().message,
              "Cache-Plugin 'wp-super-cache' ist auf dieser Installation nicht vorhanden.");
    EXPECT_EQ(test::wpCommands(recorder).size(), 1u);

    auto notSet = setUpWPCachePlugin(site, "wp-super-cache");
    ASSERT_FALSE(notSet);
    EXPECT_EQ(notSet.error().status, 500);
    EXPECT_EQ(notSet.error().error, "wp-cli: exit status 1: Error: no network");
    EXPECT_EQ(notSet.error().message, "Cache-Plugin konnte nicht installiert werden");
    EXPECT_EQ(test::wpCommands(recorder).size(), 2u);  // no option set after a failed install

    // These two answers take precedence over the general failure: is-installed now succeeds and
    // the removal gets as far as the uninstall, whose failure brings a different message than the
    // 404 above.
    recorder.answerContaining({"uninstall"}, test::said(1, "", "Error: busy"));
    recorder.answerContaining({"is-installed"}, test::said(0, ""));
    auto notRemoved = removeWPCachePlugin(site, "wp-super-cache");
    ASSERT_FALSE(notRemoved);
    EXPECT_EQ(notRemoved.error().message, "Cache-Plugin konnte nicht entfernt werden");
}

TEST_F(WPCachePlugins, FlushEmptiesBothEvenWhenTheFirstFails) {
    exec::RecordingRunner recorder;
    // Only the first command fails; deleting the transients gets the runner's default success. It
    // must run all the same, as an installation without a working object cache still has
    // transients to clear.
    recorder.answerContaining({"cache", "flush"}, test::said(1, "", "Error: no object cache"));
    flushWPCache(site);
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"cache", "flush"}, {"transient", "delete", "--all"}}));
}

}  // namespace
}  // namespace tamrel::wordpress
