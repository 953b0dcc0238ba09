#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "core/log/log.hpp"
#include "core/log/log_time.hpp"

namespace tamrel {
namespace {

// The seconds' text is kept per thread: each step must show its own time, whether the clock
// moves on within a second, to the next one, or back (a clock set back by the operator).
TEST(LogTime, EachTimeIsFormattedWhateverCameBefore) {
    struct Case {
        timespec now;
        std::string_view want;
    };
    for (const Case& c : {
             Case{{0, 0}, "1970-01-01T00:00:00.000Z"},
             Case{{1798761599, 5'000'000}, "2026-12-31T23:59:59.005Z"},
             Case{{1798761599, 999'999'999}, "2026-12-31T23:59:59.999Z"},
             Case{{1798761600, 42'000'000}, "2027-01-01T00:00:00.042Z"},
             Case{{1709210096, 120'500'000}, "2024-02-29T12:34:56.120Z"},
             Case{{1798761600, 0}, "2027-01-01T00:00:00.000Z"},
         }) {
        std::string out = "x";
        appendLogTime(out, c.now);
        EXPECT_EQ(out, "x" + std::string(c.want));
    }
}

// Runs `log` with standard output going to a pipe and returns what it wrote.
template <class F>
std::string capturedStdout(F log) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    log();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    close(fds[0]);
    return out;
}

TEST(LogEvent, WritesOneJsonLineInTheFixedKeyOrder) {
    std::string out = capturedStdout([] {
        logInfo("request", {{"method", "GET"},
                            {"status", 200},
                            {"cached", true},
                            {"ms", 1.5},
                            {"path", "/a\"b\n\x01"}});
        logDebug("dropped below the minimum level");
        logError("second");
    });
    std::regex want(
        R"(\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","level":"INFO","msg":"request",)"
        R"("method":"GET","status":200,"cached":true,"ms":1.5,"path":"/a\\"b\\n\\u0001"\}\n)"
        R"(\{"time":"[^"]+","level":"ERROR","msg":"second"\}\n)");
    EXPECT_TRUE(std::regex_match(out, want)) << out;
}

}  // namespace
}  // namespace tamrel
