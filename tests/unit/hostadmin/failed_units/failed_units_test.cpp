/*
 * Covers reading the listing of failed units, the prefixes of units that are passed over, and the
 * mail address and setting used for failure notices. The listing goes in as plain text, so no
 * systemd is needed. The unit test and the pattern test belong together, since both describe the
 * same set of skipped prefixes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/bind.hpp"
#include "hostadmin/failed_units/failed_units.hpp"
#include "hostadmin/failed_units/notify_failure.hpp"
#include "hostadmin/failed_units/skipped_units.hpp"

namespace tamrel::hostadmin {
namespace {

TEST(FailedUnits, JoinTheDescriptionAndPassOverTheSystemsOwnUnits) {
    Json listed = Json::array();
    // Four fields are required and the rest is the description, with runs of spaces reduced to
    // one. broken.service has only three fields and is dropped; backup.timer has exactly four,
    // split by a tab as well, and gets an empty description.
    for (const FailedUnit& unit : failedUnitsOf(
             "cron.service loaded failed failed Regular  background program processing daemon\n"
             "user@example.com loaded failed failed User Manager\n"
             "systemd-networkd-wait-online.service loaded failed failed Wait for Network\n"
             "notify-failure@nginx.service.service loaded failed failed Email notification\n"
             "broken.service loaded failed\n"
             "\n"
             "backup.timer\tloaded failed failed\n")) {
        listed.push_back(toJson(unit));
    }
    EXPECT_EQ(listed, Json::parse(R"([
        {"unit": "cron.service", "load": "loaded", "active": "failed", "sub": "failed",
         "description": "Regular background program processing daemon"},
        {"unit": "backup.timer", "load": "loaded", "active": "failed", "sub": "failed",
         "description": ""}])"));
}

TEST(FailedUnits, TheDigestSkipsTheSamePrefixesAsOnePattern) {
    EXPECT_EQ(skippedUnitPattern(),
              "^(getty@|user@|systemd-|autovt@|serial-getty@|dbus-|cloud-|grub-common|sshd-keygen|"
              "rc-local|e2scrub_reap|apparmor|notify-failure@|unbound-resolvconf)");
}

TEST(NotifyEmail, OnlyAddressesTheScriptsCanCarrySafely) {
    struct Case {
        std::string address;
        bool safe;
    };
    // The length limit is 254 bytes: "@b.de" adds 5, so 249 letters pass and 250 do not. Quotes,
    // backquotes, $( and line breaks are refused, while a backslash and non-ASCII letters pass.
    const Case cases[] = {
        {"a@b", true},
        {"ops\\team@example.com", true},
        {"jürgen@example.com", true},
        {"a@b@", true},  // the first "@" decides
        {"a@", false},
        {"@b", false},
        {"ab", false},
        {"nobody", false},
        {std::string(250, 'a') + "@b.de", false},
        {std::string(249, 'a') + "@b.de", true},
        {"a@b\n", false},
        {"a@b\rBcc: x@y", false},
        {"a\"@b", false},
        {"a'@b", false},
        {"$(id)@b", false},
        {"`id`@b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSafeNotifyEmail(c.address), c.safe) << c.address;
}

// The alert setting is read from the request and answered with the same keys.
TEST(NotifyFailureSetting, ReadAndAnsweredUnderOneSetOfKeys) {
    // The request carries an extra "from" key, which is ignored and does not come back in the
    // answer.
    auto setting = bindJson<NotifyFailureSetting>(
        R"({"enabled":true,"email":"ops@example.test","from":"x@example.test"})");
    ASSERT_TRUE(setting) << setting.error().text();
    EXPECT_EQ(dumpJson(toJson(*setting)), R"({"enabled":true,"email":"ops@example.test"})");
}

}  // namespace
}  // namespace tamrel::hostadmin
