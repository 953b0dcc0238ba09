// A route's answer to a refused change: which step's answer it takes, and the texts it carries.
#include "core/txn/refusal_answer.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamrel {
namespace {

using Step = ServiceRefusal::Step;

ServiceRefusal refusalAt(Step step, size_t which = 0) {
    return ServiceRefusal{.step = step,
                          .error = Error("disk full", ErrorCode::notFound),
                          .said = "line 3: unknown directive",
                          .which = which};
}

// Each step logs its own name, so a case shows which answer was taken and that it logged once.
RefusalAnswers routeAnswers(std::vector<std::string>& logged) {
    auto logAs = [&logged](std::string name) {
        return [&logged, name](const ServiceRefusal&) { logged.push_back(name); };
    };
    return RefusalAnswers{
        .write = {.status = 500, .message = "not written", .log = logAs("write")},
        .check = {.status = 400,
                  .message = "refused",
                  .context = "nginx -t failed",
                  .text = RefusalText::said,
                  .log = logAs("check")},
        .reload = {.status = 502, .message = "not reloaded", .log = logAs("reload")},
        .byWhich = {{Step::reload, 0, {.status = 500, .context = "firewall", .log = logAs("fw")}},
                    {Step::capture,
                     1,
                     {.status = 500, .code = "ca_write_failed", .log = logAs("ca")}}},
    };
}

TEST(RefusalAnswer, TakesTheRefusingStepsAnswerWithItsTexts) {
    struct Case {
        ServiceRefusal refusal;
        int status;
        std::string error;
        std::string message;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {refusalAt(Step::change), 500, "disk full", "not written", "write"},
        {refusalAt(Step::capture), 500, "disk full", "not written", "write"},
        // A fixed code: the refusal's text moves to the message.
        {refusalAt(Step::capture, 1), 500, "ca_write_failed", "disk full", "ca"},
        {refusalAt(Step::check, 2), 400, "nginx -t failed: line 3: unknown directive", "refused",
         "check"},
        {refusalAt(Step::reload), 500, "firewall: disk full", "", "fw"},
        {refusalAt(Step::reload, 1), 502, "disk full", "not reloaded", "reload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::vector<std::string> logged;
        auto refused = refuseFor(c.refusal, routeAnswers(logged));
        EXPECT_EQ(refused.error().status, c.status);
        EXPECT_EQ(refused.error().error, c.error);
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_EQ(logged, std::vector<std::string>{c.logged});
    }
}

TEST(RefusalAnswer, ErrorKeepsTheRefusalsCauseUnderItsContext) {
    std::vector<std::string> logged;
    const RefusalAnswers answers = routeAnswers(logged);

    auto plain = errorFor(refusalAt(Step::change), answers);
    EXPECT_EQ(plain.error().text(), "disk full");
    EXPECT_TRUE(errorIs(plain.error(), ErrorCode::notFound));

    auto wrapped = errorFor(refusalAt(Step::reload), answers);
    EXPECT_EQ(wrapped.error().text(), "firewall: disk full");
    EXPECT_TRUE(errorIs(wrapped.error(), ErrorCode::notFound));

    // What the check said is no error of the change: nothing of its cause is kept.
    auto said = errorFor(refusalAt(Step::check), answers);
    EXPECT_EQ(said.error().text(), "nginx -t failed: line 3: unknown directive");
    EXPECT_FALSE(errorIs(said.error(), ErrorCode::notFound));

    EXPECT_EQ(logged, (std::vector<std::string>{"write", "fw", "check"}));
}

}  // namespace
}  // namespace tamrel
