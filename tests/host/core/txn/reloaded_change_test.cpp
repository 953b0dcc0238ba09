// The course of a change that a service's one check judges and a reload of its unit takes up, on
// the real Postfix and Dovecot: a failed change or reload puts every captured file back, a failed
// reload asks the unit to load them again, and the texts name the service, the change and the
// step.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/postfix/postfix_change.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAreArray;

// Reads the file, adds the line and writes it all back with mode 0644. The assertion needs a
// function that returns void and leaves only this helper, so a failed write is recorded while the
// caller goes on.
void append(const std::string& path, std::string_view line) {
    ASSERT_TRUE(fs::writeFileAtomic(path, fs::readFile(path).value() + std::string(line), 0644));
}

class ReloadedChange : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        shell("make-ssl-cert generate-default-snakeoil --force-overwrite");
        shell("systemctl start postfix dovecot");
    }
    void TearDown() override { clearSystemctlFailures(); }
};

TEST_F(ReloadedChange, AFailedChangeOrReloadPutsTheFilesBackAndNamesTheStep) {
    using Door =
        std::function<Result<void>(std::string_view, const std::function<Result<void>()>&)>;
    // The generic lambdas bring the two services' functions to one type, so a single table can
    // drive both.
    const Door postfixDoor = [](auto label, const auto& change) {
        return postfix::applyChange(label, change);
    };
    const Door dovecotDoor = [](auto label, const auto& change) {
        return dovecot::applyChange(label, change);
    };
    // The file in changed lies within captured, the paths compared before and after. An empty
    // injected means that systemctl is left alone, and empty calls mean that the reload is never
    // reached.
    struct Case {
        std::string_view name;
        Door door;
        std::vector<std::string> captured;
        std::string changed;
        bool changeFails;
        std::string_view injected;
        std::string_view error;
        std::vector<std::string> calls;
    } cases[] = {
        {"postfix change",
         postfixDoor,
         {"/etc/postfix/main.cf"},
         "/etc/postfix/main.cf",
         true,
         "",
         "postfix relay: mutate failed: disk full",
         {}},
        {"postfix reload",
         postfixDoor,
         {"/etc/postfix/main.cf"},
         "/etc/postfix/main.cf",
         false,
         "reload postfix",
         "postfix relay: reload failed (rolled back): Job for postfix.service failed (injected).",
         {"reload postfix", "reload postfix"}},
        {"dovecot reload",
         dovecotDoor,
         {"/etc/dovecot/conf.d"},
         "/etc/dovecot/conf.d/10-logging.conf",
         false,
         "reload dovecot",
         "dovecot relay: reload failed (rolled back): Job for dovecot.service failed (injected).",
         {"reload dovecot", "reload dovecot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the refusal of the one before it; TearDown runs only after the
        // last.
        clearSystemctlFailures();
        if (!c.injected.empty()) injectSystemctlFailure(c.injected);
        auto before = hostState(c.captured);
        size_t calls = systemctlCalls().size();

        auto result = c.door("relay", [&]() -> Result<void> {
            // A line starting with # is a comment to both services, so their checks pass and the
            // reload is what fails. It is written before the lambda can fail, so that case too has
            // something to undo.
            append(c.changed, "# changed by the test\n");
            if (c.changeFails) return failf("disk full");
            return {};
        });

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_EQ(hostState(c.captured), before);
        // A refused reload shows up twice: the attempt itself, and the one after the rollback that
        // loads the restored files.
        EXPECT_THAT(callsSince(calls), ElementsAreArray(c.calls));
    }
}

}  // namespace
}  // namespace tamrel::test
