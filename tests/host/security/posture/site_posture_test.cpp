// One customer's isolation checklist through the running agent, read from real files, modes and
// owners: a customer on its own PHP-FPM master, one on a shared pool, and an unknown user.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

// The host is set up once and shared by both tests: "own" is laid out to pass every check,
// "shared" to miss most of them. Each test then sends bodies through posture() and compares the
// parsed JSON, so expected values have to be read against the files, modes and owners made in
// SetUpTestSuite.
class SitePosture : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // The kernel's list of loaded profiles on a tmpfs: the sandbox has no AppArmor.
        shell("mountpoint -q /sys/kernel/security || mount -t tmpfs tmpfs /sys/kernel/security");
        // One profile per line, as "name (mode)". The "//null-1" entry is there so that a match on
        // the mere prefix "tamrel-shared" would wrongly count as loaded, and "other" so that a
        // mode taken from the wrong line would show as "complain".
        shell(
            "mkdir -p /sys/kernel/security/apparmor && printf '%s\\n' "
            "'tamrel-own (enforce)' 'tamrel-shared//null-1 (enforce)' 'other (complain)' "
            ">/sys/kernel/security/apparmor/profiles");
        // useradd -M creates no home, hence the mkdir and chown. Both /tmp directories start out
        // root-owned with mode 700; only the owner changes later, for "own".
        for (const char* user : {"own", "shared"}) {
            shell(
                fmt::format("useradd -M -d /var/www/customers/{0} -s /usr/sbin/nologin {0} && "
                            "mkdir -p /var/www/customers/{0} /tmp/{0} && "
                            "chown {0}:{0} /var/www/customers/{0} && chmod 700 /tmp/{0}",
                            user));
        }
        // own: its own master's pool sets everything, its home is 710, its /tmp its own.
        shell(
            "chmod 710 /var/www/customers/own && chown own /tmp/own && "
            "mkdir -p /etc/tamrel/fpm/own /etc/systemd/system && "
            "printf '%s\\n' '[own]' "
            "'php_admin_value[open_basedir] = /var/www/customers/own/:/tmp/own/' "
            "'php_admin_value[disable_functions] = exec,passthru,shell_exec,system' "
            "'php_admin_value[ffi.enable] = Off' >/etc/tamrel/fpm/own/pool.conf && "
            "touch /etc/systemd/system/tamrel-own.slice");
        // shared: a shared 8.2 pool whose first ffi line says 1, the 8.2 hardening snippet
        // switches FFI off; home 751, /tmp/shared left to root.
        shell(
            "chmod 751 /var/www/customers/shared && mkdir -p /etc/php/8.2/fpm/pool.d "
            "/etc/php/8.2/fpm/conf.d && printf '%s\\n' '[shared]' "
            "'php_admin_value[ffi.enable] = 1' 'php_admin_value[ffi.enable] = 0' "
            "'php_admin_value[open_basedir] = /var/www/customers/shared/' "
            ">/etc/php/8.2/fpm/pool.d/shared.conf && "
            "printf 'ffi.enable = 0\\n' >/etc/php/8.2/fpm/conf.d/99-tamrel-hardening.ini");
        // Started last, so that its start-up run already finds the accounts, pools and profiles.
        startAgent();
    }

    // A wrong status is recorded with the body but does not stop the test; the body is still
    // parsed and returned.
    static Json posture(const Json& body, int status = 200) {
        HttpResponse r = client->post("/api/v1/system/site-security-posture", body);
        EXPECT_EQ(r.status, status) << r.body;
        return r.json();
    }
};

TEST_F(SitePosture, AnswersEveryFieldFromTheHost) {
    // What the start-up run repairs is broken again now that it has run.
    shell(
        "chmod 751 /var/www/customers/shared && chown root:root /tmp/shared && "
        "printf '%s\\n' 'tamrel-own (enforce)' 'tamrel-shared//null-1 (enforce)' "
        "'other (complain)' >/sys/kernel/security/apparmor/profiles");
    // The spaces around the name are deliberate: the reply must still be that of "own", so the
    // name is trimmed before the lookup.
    Json own = posture(Json{{"username", " own "}, {"domain", "own.test"}});
    // The whole envelope is compared, so an added or missing field fails too. The slice file was
    // only touched, so its presence alone makes slice_limits true.
    EXPECT_EQ(own, (Json{{"data",
                          {{"fpm_pool", true},
                           {"open_basedir", true},
                           {"disable_functions", true},
                           {"ffi_disabled", true},
                           {"tmp_isolated", true},
                           {"webroot_perms", true},
                           {"apparmor_loaded", true},
                           {"apparmor_mode", "enforce"},
                           {"slice_limits", true}}},
                         {"error", nullptr},
                         {"message", "OK"}}));

    // /tmp/shared has mode 700 yet fails because root owns it, and home mode 751 fails where 710
    // passes. FFI counts as disabled despite the pool's first line setting it to 1.
    EXPECT_EQ(posture(Json{{"username", "shared"}})["data"], (Json{{"fpm_pool", false},
                                                                   {"open_basedir", true},
                                                                   {"disable_functions", false},
                                                                   {"ffi_disabled", true},
                                                                   {"tmp_isolated", false},
                                                                   {"webroot_perms", false},
                                                                   {"apparmor_loaded", false},
                                                                   {"apparmor_mode", ""},
                                                                   {"slice_limits", false}}));

    // An unknown but well-formed name gets 200, not an error. ffi_disabled stays true, so it does
    // not depend on the user having a pool.
    EXPECT_EQ(posture(Json{{"username", "nobody-here"}})["data"],
              (Json{{"fpm_pool", false},
                    {"open_basedir", false},
                    {"disable_functions", false},
                    {"ffi_disabled", true},
                    {"tmp_isolated", false},
                    {"webroot_perms", false},
                    {"apparmor_loaded", false},
                    {"apparmor_mode", ""},
                    {"slice_limits", false}}));
}

TEST_F(SitePosture, RefusesBadBodiesAndNames) {
    // Differs from an existing customer only in case: it is refused, not lowercased and looked up.
    EXPECT_EQ(
        posture(Json{{"username", "Own"}}, 400),
        (Json{{"data", nullptr}, {"error", "bad_username"}, {"message", "invalid username"}}));
    // A non-string username fails as a malformed body, with a different error code from a bad
    // name.
    EXPECT_EQ(posture(Json{{"username", 5}}, 400),
              (Json{{"data", nullptr}, {"error", "bad_request"}, {"message", "invalid body"}}));
}

}  // namespace
}  // namespace tamrel::test
