// The denial watcher's reading of kernel log lines and its back-off between passes.
#include <gtest/gtest.h>

#include "security/apparmor/apparmor_watcher.hpp"

namespace tamrel::security::apparmor {
namespace {

using namespace std::chrono_literals;

// A field that is absent and one whose closing quote is missing both read as empty, so a cut-off
// log line yields no half value.
TEST(AppArmorWatcherText, FieldsAndDeniedProfile) {
    const std::string line =
        R"(audit: type=1400 apparmor="DENIED" operation="open" profile="tamrel-alice" )"
        R"(name="/etc/shadow" pid=42 comm="php-fpm8.2" requested_mask="r")";
    EXPECT_EQ(apparmorField(line, "apparmor"), "DENIED");
    EXPECT_EQ(apparmorField(line, "operation"), "open");
    EXPECT_EQ(apparmorField(line, "name"), "/etc/shadow");
    EXPECT_EQ(apparmorField(line, "target"), "");
    EXPECT_EQ(apparmorField(R"(name="unclosed)", "name"), "");
    EXPECT_EQ(extractDeniedProfile(line), "alice");

    struct Case {
        const char* line;
        const char* user;
    };
    // Only the tamrel- prefix leads to a user; veltrax- does not, nor does a prefix with nothing
    // after it. The last case shows that the search goes on past a profile of another kind.
    for (const Case& c : {
             Case{R"(profile="/usr/sbin/mariadbd" name="x")", ""},
             Case{R"(profile="veltrax-bob")", ""},
             Case{R"(profile="tamrel-")", ""},
             Case{R"(profile="tamrel-carol)", ""},
             Case{R"(profile="snap.x" profile="tamrel-dave")", "dave"},
         }) {
        EXPECT_EQ(extractDeniedProfile(c.line), c.user) << c.line;
    }
}

// The wait starts at 5 s and is doubled before each use, so the first value is 10; 160 doubles to
// 320 and is cut to 300.
TEST(AppArmorWatcherText, BackOffDoublesToTheCapAndResetsAfterALongPass) {
    AppArmorWatcherTiming timing;
    std::chrono::milliseconds wait = timing.firstWait;
    std::vector<long> waits;
    for (int i = 0; i < 8; ++i) {
        wait = nextWatcherWait(wait, 10ms, timing);
        waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    }
    EXPECT_EQ(waits, (std::vector<long>{10, 20, 40, 80, 160, 300, 300, 300}));
    EXPECT_EQ(nextWatcherWait(300s, 120s, timing), 5s);
    // The reset starts at exactly 60 s: a pass of 59 s still doubles 40 to 80.
    EXPECT_EQ(nextWatcherWait(40s, 60s, timing), 5s);
    EXPECT_EQ(nextWatcherWait(40s, 59s, timing), 80s);
}

}  // namespace
}  // namespace tamrel::security::apparmor
