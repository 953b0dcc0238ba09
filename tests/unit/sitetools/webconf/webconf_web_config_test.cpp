// The server-wide nginx settings on a scratch nginx.conf, globals file and lock under the
// recording runner: the values read (globals winning), a save taking directives over, writing,
// testing and reloading, and a refused or failed save putting both files back.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "sitetools/webconf/nginx_globals.hpp"
#include "sitetools/webconf/web_config_save.hpp"
#include "sitetools/webconf/web_config_values.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::sitetools {
namespace web_config_test {

namespace stdfs = std::filesystem;

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

const Args configTest = {"nginx", "-t"};
const Args reload = {"systemctl", "reload", "nginx"};

const std::string stockMain =
    "worker_processes auto;\nevents {\n    worker_connections 768;\n}\n"
    "http {\n    gzip on;\n    ssl_protocols TLSv1.2 TLSv1.3;\n}\n";

// A scratch nginx directory whose take-over stand-in records the names and changes nginx.conf
// the way the real one would.
struct WebConfigHost {
    test::TempDir dir;
    Config cfg;
    std::vector<std::vector<std::string>> takenOver;
    WebConfigFiles files{
        .mainConf = dir / "nginx/nginx.conf",
        .globalsConf = dir / "nginx/conf.d/globals.conf",
        .lockFile = dir / "run/nginx-conf.lock",
        .takeOver = [this](const nginx::ConfLock&, const std::vector<std::string>& names) {
            takenOver.push_back(names);
            std::ofstream(files.mainConf) << commentOutStockDirectives(stockMain, names).text;
        }};

    WebConfigHost() {
        dir.write("nginx/nginx.conf", stockMain);
        dir.write("nginx/conf.d/globals.conf", "gzip off;\nclient_max_body_size 64m;\n");
    }
};

TEST(WebConfig, ReadsNginxConfWithTheGlobalsFileWinning) {
    WebConfigHost host;
    host.dir.write("nginx/conf.d/globals.conf", "gzip off;\nworker_processes 9;\n");
    EXPECT_EQ(dumpJson(toJson(readWebConfig(host.files))),
              R"({"worker_processes":"auto","worker_connections":"768",)"
              R"("client_max_body_size":"","gzip":"off","server_tokens":"",)"
              R"("ssl_protocols":"TLSv1.2 TLSv1.3"})");
    // Files that cannot be read count as empty.
    WebConfigFiles none{.mainConf = host.dir / "none", .globalsConf = host.dir / "none"};
    EXPECT_EQ(readWebConfig(none).workerProcesses, "");
}

TEST(WebConfig, SaveTakesOverWritesTestsAndReloads) {
    WebConfigHost host;
    exec::RecordingRunner recorder;
    const UpdateWebConfigRequest req{.ClientMaxBodySize = "128m", .Gzip = "on"};
    auto saved = saveWebConfig(host.cfg, req, host.files);
    ASSERT_TRUE(saved) << saved.error().error;
    EXPECT_EQ(host.takenOver,
              (std::vector<std::vector<std::string>>{{"client_max_body_size", "gzip"}}));
    EXPECT_EQ(test::fileText(host.files.globalsConf),
              buildGlobalsText({.clientMaxBodySize = "128m", .gzip = "on"}));
    EXPECT_NE(test::fileText(host.files.mainConf), stockMain);
    EXPECT_EQ(recorder.calls(), (Calls{configTest, reload}));
    EXPECT_TRUE(stdfs::exists(host.files.lockFile));

    // Only worker_connections set: nothing to take over.
    ASSERT_TRUE(saveWebConfig(host.cfg, {.WorkerConnections = "2048"}, host.files));
    EXPECT_EQ(host.takenOver.size(), 1u);
}

TEST(WebConfig, ARefusedSaveOrAFailedWritePutsBothFilesBack) {
    {
        WebConfigHost host;
        const std::string oldGlobals = test::fileText(host.files.globalsConf);
        exec::RecordingRunner recorder;
        recorder.answer(configTest, exec::RunResult{.exitCode = 1, .out = "nginx: [emerg] bad\n"});
        auto saved = saveWebConfig(host.cfg, {.Gzip = "on"}, host.files);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().status, 400);
        EXPECT_EQ(saved.error().error, "nginx -t: nginx: [emerg] bad");
        EXPECT_EQ(saved.error().message, "Nginx configuration test failed — changes reverted");
        EXPECT_EQ(recorder.calls(), (Calls{configTest}));
        EXPECT_EQ(test::fileText(host.files.globalsConf), oldGlobals);
        EXPECT_EQ(test::fileText(host.files.mainConf), stockMain);
    }
    {
        // The globals path is a directory: nothing can be captured or written there.
        WebConfigHost host;
        host.files.globalsConf = host.dir / "nginx/conf.d";
        exec::RecordingRunner recorder;
        auto saved = saveWebConfig(host.cfg, {.Gzip = "on"}, host.files);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().status, 500);
        EXPECT_TRUE(saved.error().error.starts_with("write config: ")) << saved.error().error;
        EXPECT_EQ(saved.error().message, "Failed to write Nginx configuration");
        EXPECT_TRUE(recorder.calls().empty());
        EXPECT_EQ(test::fileText(host.files.mainConf), stockMain);
    }
}

TEST(WebConfig, AFailedReloadIsRefused) {
    WebConfigHost host;
    exec::RecordingRunner recorder;
    recorder.answer(reload, exec::RunResult{.exitCode = 1});
    auto saved = saveWebConfig(host.cfg, {.ServerTokens = "off"}, host.files);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().status, 500);
    EXPECT_EQ(saved.error().message, "Failed to reload webserver");
    // The saved file stays: nginx accepted it.
    EXPECT_EQ(test::fileText(host.files.globalsConf), buildGlobalsText({.serverTokens = "off"}));
}

}  // namespace web_config_test
}  // namespace tamrel::sitetools
