// Reading a PHP branch's OPcache figures: the shared master first, the interpreter after it, and
// what each failure answers.
#include "runtimes/phpconfig/opcache_reading.hpp"

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::runtimes {
namespace {

// Runs readOpcacheStatus against a temporary socket directory and a recorder that plays the
// programs. prints() makes the answer of a program that succeeded with the given output. What the
// directory holds decides the path: with the branch's socket in it the FastCGI client is asked,
// without it the PHP interpreter. The recorded calls then prove which of the two ran.
exec::RunResult prints(std::string out) {
    return exec::RunResult{.exitCode = 0, .out = std::move(out)};
}

TEST(OpcacheReading, AsksTheSharedMasterWhenItsSocketIsThere) {
    test::TempDir dir;
    // An ordinary empty file is enough, since the recorder answers in place of a real connection.
    const std::string socket = dir.write("php8.3-fpm.sock", "");
    exec::RecordingRunner recorder;
    // The answer has the form of a FastCGI reply: headers, a blank line, then the JSON.
    recorder.answer({"cgi-fcgi"}, prints("Content-type: application/json\r\n\r\n"
                                         R"({"enabled":true,"cache_hits":4,"hit_rate":80})"));
    auto status = readOpcacheStatus("8.3", dir.path());
    ASSERT_TRUE(status) << status.error().error;
    EXPECT_EQ(status->source, "fpm");
    EXPECT_EQ(status->cacheHits, 4);
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0],
              (std::vector<std::string>{"cgi-fcgi", "-bind", "-connect", socket}));
}

TEST(OpcacheReading, FallsBackToTheInterpreterWithoutASharedMaster) {
    test::TempDir dir;
    // PHP leaves OPcache off on the command line unless opcache.enable_cli is set, hence the -d
    // option.
    const std::vector<std::string> cli = {"php8.3", "-d", "opcache.enable_cli=1", "-r",
                                          std::string(opcacheStatusScriptCLI())};
    struct Case {
        const char* what;
        exec::RunResult answer;
        const char* source;  // nullptr: refused
        const char* error;
        const char* message;
    };
    const Case cases[] = {
        {"figures", prints(R"({"enabled":false})"), "cli", "", ""},
        {"no interpreter", exec::RunResult{.exitCode = 127, .err = "not found"}, nullptr,
         "exit status 127", "PHP 8.3 CLI nicht verfügbar oder fehlgeschlagen"},
        {"no figures", prints("Warning: something\n"), nullptr, "parse_error",
         "OPcache-Status konnte nicht geparst werden"},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps the calls of earlier cases out of the comparison
        // below.
        exec::RecordingRunner recorder;
        recorder.answer({"php8.3"}, c.answer);
        auto status = readOpcacheStatus("8.3", dir.path());
        // Checked before the outcome, because a refused reading must also have run the interpreter
        // exactly once.
        EXPECT_EQ(recorder.calls(), (std::vector<std::vector<std::string>>{cli})) << c.what;
        if (c.source) {
            ASSERT_TRUE(status) << c.what;
            EXPECT_EQ(status->source, c.source);
            continue;
        }
        ASSERT_FALSE(status) << c.what;
        EXPECT_EQ(status.error().status, 500);
        EXPECT_EQ(status.error().error, c.error) << c.what;
        EXPECT_EQ(status.error().message, c.message) << c.what;
    }
}

}  // namespace
}  // namespace tamrel::runtimes
