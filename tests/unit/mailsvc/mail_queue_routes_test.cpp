// The mail queue routes: the exact Postfix command each one runs and the answer it gives.
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "mailsvc/mail_config_handler.hpp"
#include "support/fake_request.hpp"

namespace tamrel::mailsvc {
namespace {

using Argv = std::vector<std::string>;

// Each case calls a handler method through a member pointer and compares three things: the
// commands run, the HTTP status and the exact JSON body.
TEST(MailQueueRoutes, RunOnePostfixCommandAndAnswerItsOutcome) {
    using Route = void (MailConfigHandler::*)(http::Context&) const;
    // The postsuper text serves as a marker too: the expected bodies do not contain it, so command
    // output must not leak into an answer.
    const exec::RunResult failed{.exitCode = 1, .err = "postsuper: fatal: queue is locked\n"};
    struct Case {
        const char* what;
        Route route;
        std::string id;
        std::optional<exec::RunResult> answer;  // unset: the command exits 0 without output
        // An empty list demands that the handler ran no command at all, not merely that it failed.
        std::vector<Argv> calls;
        int status;
        std::string body;
    };
    // The list case turns one JSON line from postqueue into a one-element array. ALL is the word
    // postsuper takes for the whole queue, so as an id it must give 400 before any command runs;
    // only the delete-all route may pass it on.
    const Case cases[] = {
        {"list",
         &MailConfigHandler::GetQueue,
         "",
         exec::RunResult{.exitCode = 0, .out = "{\"queue_id\":\"4F2A1B\"}\n"},
         {{"postqueue", "-j"}},
         200,
         R"({"data":[{"queue_id":"4F2A1B"}],"error":null,"message":""})"},
        // A queue that cannot be read lists as empty.
        {"list fails",
         &MailConfigHandler::GetQueue,
         "",
         failed,
         {{"postqueue", "-j"}},
         200,
         R"({"data":[],"error":null,"message":""})"},
        {"flush",
         &MailConfigHandler::FlushQueue,
         "",
         std::nullopt,
         {{"postfix", "flush"}},
         200,
         R"({"data":null,"error":null,"message":"Queue flushed"})"},
        {"flush fails",
         &MailConfigHandler::FlushQueue,
         "",
         failed,
         {{"postfix", "flush"}},
         500,
         R"({"data":null,"error":"flush failed","message":""})"},
        {"delete",
         &MailConfigHandler::DeleteQueueEntry,
         "4F2A1B",
         std::nullopt,
         {{"postsuper", "-d", "4F2A1B"}},
         200,
         R"({"data":null,"error":null,"message":"Queue entry deleted"})"},
        {"delete fails",
         &MailConfigHandler::DeleteQueueEntry,
         "4F2A1B",
         failed,
         {{"postsuper", "-d", "4F2A1B"}},
         500,
         R"({"data":null,"error":"delete failed","message":""})"},
        {"delete ALL as an id",
         &MailConfigHandler::DeleteQueueEntry,
         "ALL",
         std::nullopt,
         {},
         400,
         R"({"error":"invalid queue id"})"},
        {"delete all",
         &MailConfigHandler::DeleteAllQueue,
         "",
         std::nullopt,
         {{"postsuper", "-d", "ALL"}},
         200,
         R"({"data":null,"error":null,"message":"All queue entries deleted"})"},
        {"delete all fails",
         &MailConfigHandler::DeleteAllQueue,
         "",
         failed,
         {{"postsuper", "-d", "ALL"}},
         500,
         R"({"data":null,"error":"delete all failed","message":""})"},
    };
    for (const Case& c : cases) {
        exec::RecordingRunner recorder;
        if (c.answer) {
            // A case does not say which program its route uses, so the answer is registered for
            // all three. The comparison of calls still catches a wrong program.
            for (const char* program : {"postqueue", "postfix", "postsuper"}) {
                recorder.answer({program}, *c.answer);
            }
        }
        test::FakeRequest request;
        // Method and path are the same for every case because the handler is called directly,
        // without a router choosing it.
        http::Context ctx(http::Method::get, "/api/v1/mail/queue", request);
        // Stands in for the id a router would take from the path; routes without an id get no
        // parameter.
        if (!c.id.empty()) ctx.addParam("id", c.id);
        (MailConfigHandler{}.*c.route)(ctx);
        EXPECT_EQ(recorder.calls(), c.calls) << c.what;
        EXPECT_EQ(ctx.status(), c.status) << c.what;
        // Compared as a whole string, so the order of the JSON fields counts too.
        EXPECT_EQ(ctx.responseBody(), c.body) << c.what;
    }
}

}  // namespace
}  // namespace tamrel::mailsvc
