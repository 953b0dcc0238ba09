/*
 * Compares the text builders for an lftp script (quoting, settings, open command, base directory)
 * with literal strings, then checks the two functions that start commands. Those run against a
 * RecordingRunner, which is not passed to them: constructing it before the call is enough for it
 * to take the commands. A test can then read from calls() what was started, or that nothing was.
 */
#include "backup/targets/lftp_script.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "backup/targets/lftp_run.hpp"
#include "core/exec/recording_runner.hpp"

namespace tamrel::backup {
namespace {

// Settings shared by each TLS mode. lftpSettings has to give exactly this text first and the
// mode's own tail after it.
constexpr const char* baseSettings =
    "set net:timeout 30;set net:max-retries 3;set net:reconnect-interval-base 5;"
    "set net:persist-retries 0;set mirror:parallel-transfer-count 2;set ftp:use-mdtm false;";

TEST(LftpScript, QuotesTheQuoteAndTheBackslash) {
    struct Case {
        std::string value, quoted;
    };
    // A single quote is written by closing the string, adding an escaped quote and opening it
    // again: o'neil becomes 'o'\''neil'. A backslash is doubled. The C++ literals double each
    // backslash once more.
    const Case cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"o'neil", "'o'\\''neil'"},
        // lftp reads a backslash inside single quotes: left alone, "a\" would swallow the
        // closing quote and let the rest of the script run as commands.
        {"a\\", "'a\\\\'"},
        {"a\\'", "'a\\\\'\\'''"},
        {";!touch /tmp/x;#", "';!touch /tmp/x;#'"},
    };
    for (const Case& c : cases) EXPECT_EQ(lftpQuote(c.value), c.quoted) << c.value;
}

TEST(LftpScript, SettingsByTLSMode) {
    struct Case {
        std::string tls;
        bool noCheckCert;
        std::string tail;
    };
    // The mode is matched by exact case: "None" is not "none" and gets forced TLS, as the empty
    // string does. noCheckCert adds its setting only where TLS is on, so "plain" with true has no
    // verify-certificate entry.
    const Case cases[] = {
        {"implicit", true,
         "set ftp:ssl-force true;set ftp:ssl-protect-data true;set ftps:initial-prot P;"
         "set ssl:verify-certificate false;"},
        {"plain", true, "set ftp:ssl-allow false;"},
        {"none", false, "set ftp:ssl-allow false;"},
        {"", false, "set ftp:ssl-force true;set ftp:ssl-protect-data true;"},
        {"None", true,
         "set ftp:ssl-force true;set ftp:ssl-protect-data true;set ssl:verify-certificate false;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lftpSettings(c.tls, c.noCheckCert), baseSettings + c.tail) << c.tls;
    }
}

TEST(LftpScript, OpenCommandAndRefusedHosts) {
    // Port 0 stands for 21, and implicit TLS changes the scheme to ftps but not that default.
    EXPECT_EQ(lftpOpen("ftp.example.net", 0, "o'neil", "implicit"),
              "open -u 'o'\\''neil' --env-password -p 21 ftps://ftp.example.net");
    EXPECT_EQ(lftpOpen("10.0.0.5", 2121, "u", "plain"),
              "open -u 'u' --env-password -p 2121 ftp://10.0.0.5");
    EXPECT_EQ(lftpOpen("h", -3, "u", ""), "open -u 'u' --env-password -p 21 ftp://h");
    // A refused host turns the whole open command into "!false", which only runs a failing shell
    // command, so no part of the host reaches the script.
    for (const char* host : {"::1", "a_b.example", "-h", "h;!true", "", "h.example."}) {
        EXPECT_EQ(lftpOpen(host, 21, "u", ""), "!false") << host;
    }
}

TEST(LftpScript, BaseDirectoryAndSafeText) {
    EXPECT_EQ(ftpBaseDir(""), "backups");
    EXPECT_EQ(ftpBaseDir("/"), "backups");
    EXPECT_EQ(ftpBaseDir("/srv/backup/"), "srv/backup");
    EXPECT_TRUE(lftpSafeText("a'b\\c\"d;e#f!g ü"));
    // The NUL case gives its length, 3; without it the string would end at the NUL and hold only
    // the harmless "a".
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                            std::string("a\tb"), std::string("a\x7f")}) {
        EXPECT_FALSE(lftpSafeText(bad));
    }
}

TEST(LftpRun, InstallsLftpWhenMissingAndReportsAFailedInstall) {
    const char* saved = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer getenv returned.
    std::string path = saved != nullptr ? saved : "";
    ::setenv("PATH", "/nonexistent", 1);
    exec::RecordingRunner runner;
    exec::RunResult refusedInstall;
    refusedInstall.exitCode = 100;
    refusedInstall.out = "E: Unable to locate package lftp\n";
    runner.answer({"apt-get"}, refusedInstall);
    // With PATH pointing nowhere, lftp is not found even on a machine that has it. PATH is put
    // back before the assertions, as a failing ASSERT leaves the test at once.
    auto installed = ensureLftp({});
    ::setenv("PATH", path.c_str(), 1);

    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(),
              "install lftp: exit status 100: E: Unable to locate package lftp");
    // A single call shows that looking for lftp does not itself go through the runner.
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0], (std::vector<std::string>{"apt-get", "install", "-y", "lftp"}));
}

TEST(LftpRun, RefusesAScriptWithALineBreakUnrun) {
    exec::RecordingRunner runner;
    auto ran = runLftpScript({}, "pw", "open -u 'a\n!touch /tmp/x' ftp://h;bye");
    ASSERT_FALSE(ran);
    EXPECT_TRUE(runner.calls().empty());
}

}  // namespace
}  // namespace tamrel::backup
