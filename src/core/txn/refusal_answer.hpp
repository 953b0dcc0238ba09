#pragma once

#include <string>

#include "core/routes/refusal.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

// How a route answers a change refused at one step: the status and the message; the answer's
// error is the refusal's own error text.
struct StepAnswer {
    int status = 500;
    std::string message;
};

// The answers of one route to a refused change, by step: `write` when the capture or the change
// itself failed, `check` when a check refused the result, `reload` when the service did not take
// it up.
struct RefusalAnswers {
    StepAnswer write;
    StepAnswer check;
    StepAnswer reload;
};

// The route's answer to `refusal`.
Refusal answerFor(const ServiceRefusal& refusal, const RefusalAnswers& answers);

// The same, as the unexpected value of a feature function's Outcome.
std::unexpected<Refusal> refuseFor(const ServiceRefusal& refusal, const RefusalAnswers& answers);

}  // namespace tamrel
