#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/routes/refusal.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

// Which of the refusal's texts an answer carries: its error, or what the refusing check or
// reload said.
enum class RefusalText { error, said };

// How a route answers a change refused at one step: the status and the message; the answer's
// error is the refusal's text, after `context` as wrap() puts it ("<context>: <text>") when there
// is one. A route that answers a fixed `code` as its error carries that text as its message.
struct StepAnswer {
    int status = 500;
    std::string message;
    std::string context;
    RefusalText text = RefusalText::error;
    std::string code;
    // Logs the failure as the route logs this step's, before it answers.
    std::function<void(const ServiceRefusal&)> log;
};

// The answer of one step that answers apart from the rest of its kind: the check or reload at
// `which` of the rules' list, or the capture of the file at `which`.
struct WhichAnswer {
    ServiceRefusal::Step step;
    size_t which = 0;
    StepAnswer answer;
};

// The answers of one route to a refused change, by step: `write` when the capture or the change
// itself failed, `check` when a check refused the result, `reload` when the service did not take
// it up; an answer of `byWhich` that names the refusing step goes first.
struct RefusalAnswers {
    StepAnswer write;
    StepAnswer check;
    StepAnswer reload;
    std::vector<WhichAnswer> byWhich;
};

// The answer `answers` gives to `refusal`.
const StepAnswer& stepAnswer(const ServiceRefusal& refusal, const RefusalAnswers& answers);

// The route's answer to `refusal`, logged as its step's answer logs it.
Refusal answerFor(const ServiceRefusal& refusal, const RefusalAnswers& answers);

// The same, as the unexpected value of a feature function's Outcome.
std::unexpected<Refusal> refuseFor(const ServiceRefusal& refusal, const RefusalAnswers& answers);

// The answer's error alone, for a feature function that returns a Result: the refusal's error
// itself, or wrapped in the step's context, or a new error of what the refusing step said.
// Logged as answerFor logs it; status, message and code are not used.
std::unexpected<Error> errorFor(const ServiceRefusal& refusal, const RefusalAnswers& answers);

}  // namespace tamrel
