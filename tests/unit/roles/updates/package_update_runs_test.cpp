// Version texts, apt's answers and the journal of a detached package run.
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "roles/updates/apt_channel.hpp"
#include "roles/updates/detached_run.hpp"
#include "roles/updates/package_versions.hpp"
#include "roles/updates/upgrade_log.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::roles {
namespace {

// Versions are compared part by part as numbers, so leading zeros carry no weight and 10 is above
// 9.
TEST(PackageVersions, CompareByNumbersOfEachPart) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // A missing part counts as zero, which makes "1.2" equal to "1.2.0" but lower than "1.2.1". A
    // part that is no number also counts as zero, as in "1.x", and the "-1" after "1.3" changes
    // nothing. The 23-digit part exceeds a 64-bit integer and must still come out as the larger
    // one.
    const Case cases[] = {
        {"1.2.10", "1.2.9", 1},  // numbers, not text order
        {"2026.09.14.01", "2026.9.14.1", 0},
        {"1.2", "1.2.0", 0},
        {"1.2", "1.2.1", -1},
        {"1.3-1", "1.3", 0},
        {"1.x", "1.0", 0},
        {"", "0", 0},
        {"99999999999999999999999.1", "1.1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the sides must flip the sign, which catches a comparison that treats its two
        // arguments differently.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
}

// apt's "(none)" becomes an empty string for either field, and so does an answer without a
// Candidate line. Callers therefore have one way to see that there is no version.
TEST(PackageVersions, PolicyAnswer) {
    AptPolicy p = parseAptPolicy(
        "tamrel-agent:\n  Installed: (none)\n  Candidate: 2026.09.14.01\n  Version table:\n"
        "     2026.09.14.01 500\n");
    EXPECT_EQ(p.installed, "");
    EXPECT_EQ(p.candidate, "2026.09.14.01");
    p = parseAptPolicy("x:\n  Installed: 1.0\n  Candidate: (none)\n");
    EXPECT_EQ(p.installed, "1.0");
    EXPECT_EQ(p.candidate, "");
    EXPECT_EQ(parseAptPolicy("N: Unable to locate package x\n").candidate, "");
}

// The form is three or four parts of digits, and it has to cover the whole text: a trailing blank,
// a line break or a shell suffix is refused.
TEST(PackageVersions, PanelVersionForm) {
    for (const char* good : {"2026.09.14", "2026.09.14.01", "1.2.3"}) {
        EXPECT_TRUE(isPanelVersion(good)) << good;
    }
    for (const char* bad : {"2026.09", "1.2.3.4.5", "v1.2.3", "1.2.3 ", "1..3", "1.2.3\n",
                            "1.2.3;rm", "-1.2.3", ""}) {
        EXPECT_FALSE(isPanelVersion(bad)) << bad;
    }
}

// A run counts as done once a tagged line says "complete" or "FAILED"; the latter also sets
// failed. Other tagged lines, such as "[upgrade] dpkg --configure -a", leave it running.
TEST(UpgradeLog, EndOfRunLines) {
    // Nothing but blank lines gives no list at all, not an empty one.
    EXPECT_FALSE(upgradeLogFrom("\n\n").lines);
    UpgradeLogView running = upgradeLogFrom("[upgrade] dpkg --configure -a\nSetting up x\n\n");
    ASSERT_TRUE(running.lines);
    EXPECT_EQ(running.lines->size(), 2u);
    EXPECT_FALSE(running.done);
    UpgradeLogView complete = upgradeLogFrom("[phppatch] complete (nothing to upgrade)\n");
    EXPECT_TRUE(complete.done);
    EXPECT_FALSE(complete.failed);
    // The last line has no line break here and still has to be recognised.
    UpgradeLogView failed = upgradeLogFrom("E: Unable to locate\n[align] FAILED (exit code 100)");
    EXPECT_TRUE(failed.done);
    EXPECT_TRUE(failed.failed);
}

TEST(UpgradeLog, JournalSinceTheMarker) {
    using V = std::vector<std::string>;
    const V base = {"journalctl", "-u", "tamrel-upgrade.service", "--no-pager", "-o", "cat"};
    auto with = [&](V tail) {
        V all = base;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The marker has three states. Without one, the last 300 lines are asked for; a blank one adds
    // no limit; a filled one is trimmed and passed as --since.
    EXPECT_EQ(upgradeLogArguments("tamrel-upgrade.service", std::nullopt), with({"-n", "300"}));
    EXPECT_EQ(upgradeLogArguments("tamrel-upgrade.service", " \n"), base);
    EXPECT_EQ(upgradeLogArguments("tamrel-upgrade.service", "2026-03-01T12:00:00Z\n"),
              with({"--since", "2026-03-01T12:00:00Z"}));
    EXPECT_TRUE(isDetachedRunUnit("tamrel-php-patch.service"));
    EXPECT_FALSE(isDetachedRunUnit("nginx.service"));
}

// The highest version wins wherever it stands, here in the middle row. Compared as text,
// 2026.09.9.01 would come out on top instead.
TEST(AptChannel, TopVersionOfTheIndex) {
    EXPECT_EQ(
        topPanelVersionOf(
            "tamrel-sitedesk | 2026.09.9.01 | https://pkg.example/debian trixie/testing amd64 "
            "Packages\n"
            "tamrel-sitedesk | 2026.09.14.01 | https://pkg.example/debian trixie/stable amd64 "
            "Packages\n"
            "tamrel-sitedesk | 2026.09.10 | https://pkg.example/debian trixie/stable amd64 "
            "Packages\n"),
        "2026.09.14.01");
    EXPECT_EQ(topPanelVersionOf(""), "");
    // The newest entry decides, and it must be a panel version.
    EXPECT_EQ(topPanelVersionOf("x | 1.2.3 | a\nx | 1.2.4-1 | b\n"), "");
}

TEST(AptChannel, SignedByPathOfTheList) {
    EXPECT_EQ(signedByPathOf("deb [signed-by=/usr/share/keyrings/x.gpg] https://p trixie stable\n"),
              "/usr/share/keyrings/x.gpg");
    // With several options in the brackets, the path ends at the next blank, so "trusted=no" is
    // not taken into it.
    EXPECT_EQ(signedByPathOf("deb [arch=amd64 signed-by=/k.asc trusted=no] https://p t s\n"),
              "/k.asc");
    EXPECT_EQ(signedByPathOf("deb https://p trixie stable\n"), "");
    // A line break ends the path: nothing of a later line joins the written source line.
    EXPECT_EQ(signedByPathOf("deb [signed-by=/k\nx] https://p t s"), "/k");
    EXPECT_EQ(panelSourceLine("/k.asc", "https://p/debian", "trixie", "testing"),
              "deb [signed-by=/k.asc] https://p/debian trixie testing\n");
}

TEST(UpgradeLog, ReadFromTheJournalSinceTheMarkerInItsAnswerForm) {
    test::TempDir markers;
    // The marker's name follows the unit: this one belongs to tamrel-align.service, so the later
    // read of tamrel-upgrade.service finds none.
    markers.write("tamrel-align-started", "2026-03-01T12:00:00Z\n");
    exec::RecordingRunner recorder;
    recorder.answer(
        {"journalctl"},
        exec::RunResult{.exitCode = 0, .out = "Setting up x\n[align] FAILED (exit 1)\n"});
    EXPECT_EQ(
        dumpJson(toJson(readUpgradeLog("tamrel-align.service", markers.path()))),
        R"j({"lines":["Setting up x","[align] FAILED (exit 1)"],"done":true,"failed":true})j");
    // No marker: the last lines; an unreadable journal: no lines.
    recorder.answer({"journalctl"}, exec::RunResult{.exitCode = 1});
    // The second answer for the same key has taken the place of the first. A failed read shows as
    // null lines, neither done nor failed.
    EXPECT_EQ(dumpJson(toJson(readUpgradeLog("tamrel-upgrade.service", markers.path()))),
              R"({"lines":null,"done":false,"failed":false})");
    EXPECT_EQ(recorder.calls(), (std::vector<std::vector<std::string>>{
                                    {"journalctl", "-u", "tamrel-align.service", "--no-pager", "-o",
                                     "cat", "--since", "2026-03-01T12:00:00Z"},
                                    {"journalctl", "-u", "tamrel-upgrade.service", "--no-pager",
                                     "-o", "cat", "-n", "300"}}));
}

}  // namespace
}  // namespace tamrel::roles
