/*
 * Checks which hosting units are listed and how each is written as JSON, without a real systemctl.
 * A small helper registers two canned answers per unit with the recording runner, one for its
 * state and one for its enablement. These must be in place before the listing is asked for, since
 * it gets both facts by running those commands.
 */
#include "hostadmin/services/service_status.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::hostadmin {
namespace {

exec::RunResult printing(std::string out, int exitCode = 0) {
    return {.exitCode = exitCode, .out = std::move(out)};
}

// The default state prints a bare newline with exit code 1, so a unit registered without a state
// has no enablement to speak for it.
void shows(exec::RecordingRunner& systemctl, const std::string& unit, exec::RunResult shown,
           std::string unitFileState = "") {
    systemctl.answer({"systemctl", "show", "--no-pager", "--property=ActiveState,SubState", unit},
                     std::move(shown));
    // Exit code 0 is given for "enabled" alone. The static rspamd below is listed all the same, so
    // the printed word decides and not the exit code.
    systemctl.answer({"systemctl", "is-enabled", unit},
                     printing(unitFileState + "\n", unitFileState == "enabled" ? 0 : 1));
}

TEST(HostingServices, KeepActiveUnitsAndInactiveOnesMeantToRunInListOrder) {
    exec::RecordingRunner systemctl;
    // Any unit not answered below is reported by a systemctl that prints nothing: no
    // ActiveState, so it is left out.
    shows(systemctl, "certbot.timer", printing("ActiveState=active\nSubState=waiting\n"));
    // SubState comes first here: the properties are found by name, not by position.
    shows(systemctl, "nginx", printing("SubState=running\nActiveState=active\n"));
    shows(systemctl, "mariadb", printing("ActiveState=failed\nSubState=failed\n"), "enabled");
    shows(systemctl, "rspamd", printing("ActiveState=inactive\nSubState=dead\n"), "static");
    shows(systemctl, "postfix", printing("ActiveState=inactive\nSubState=dead\n"), "disabled");
    shows(systemctl, "dovecot", printing("ActiveState=inactive\nSubState=dead\n"), "masked");
    shows(systemctl, "pdns", printing("ActiveState=inactive\nSubState=dead\n"), "");
    // Left out although it prints an active state, because the command itself failed with exit
    // code 1.
    shows(systemctl, "proftpd", printing("ActiveState=active\nSubState=running\n", 1));
    // With no SubState line the unit is still listed, with an empty sub_state.
    shows(systemctl, "unbound", printing("ActiveState=activating\n"), "enabled-runtime");

    std::vector<std::string> listed;
    for (const ServiceStatus& one : hostingServices({})) listed.push_back(toJson(one).dump());
    EXPECT_EQ(
        listed,
        (std::vector<std::string>{
            R"({"name":"nginx","active":true,"status":"active","sub_state":"running"})",
            R"({"name":"mariadb","active":false,"status":"failed","sub_state":"failed"})",
            R"({"name":"rspamd","active":false,"status":"inactive","sub_state":"dead"})",
            R"({"name":"certbot.timer","active":true,"status":"active","sub_state":"waiting"})",
            R"({"name":"unbound","active":false,"status":"activating","sub_state":""})"}));
}

}  // namespace
}  // namespace tamrel::hostadmin
