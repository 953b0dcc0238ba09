// The server settings answer: its keys in order with their types, and the values read from the
// host's tools under the recording runner.
#include "hostadmin/server_settings/server_settings_view.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(ServerSettingsView, KeysTypesAndToolValues) {
    exec::RecordingRunner recorder;
    recorder.answer({"hostname", "-f"},
                    exec::RunResult{.exitCode = 0, .out = "web1.example.test\n"});
    recorder.answer({"timedatectl"}, exec::RunResult{.exitCode = 0, .out = "Europe/Berlin\n"});
    recorder.answer({"uname", "-r"}, exec::RunResult{.exitCode = 0, .out = "6.1.0-18-amd64\n"});
    // A failing tool gives an empty value, never a failed answer.
    recorder.answer({"nginx"}, exec::RunResult{.exitCode = 127});

    const Json answer = toJson(readServerSettings());
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "hostname", "timezone", "kernel", "os", "php_versions", "nginx_version",
                        "mariadb_version", "postfix_version", "dovecot_version", "powerdns_version",
                        "reboot_required", "reboot_required_pkgs", "ipv4", "ipv6"}));
    EXPECT_EQ(answer["hostname"], "web1.example.test");
    EXPECT_EQ(answer["timezone"], "Europe/Berlin");
    EXPECT_EQ(answer["kernel"], "6.1.0-18-amd64");
    EXPECT_EQ(answer["nginx_version"], "");
    EXPECT_TRUE(answer["php_versions"].is_array());
    EXPECT_TRUE(answer["reboot_required"].is_boolean());
    EXPECT_TRUE(answer["reboot_required_pkgs"].is_array());
    EXPECT_TRUE(answer["os"].is_string() && answer["ipv4"].is_string() &&
                answer["ipv6"].is_string());
}

}  // namespace
}  // namespace tamrel::hostadmin
