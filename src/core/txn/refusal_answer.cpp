#include "core/txn/refusal_answer.hpp"

namespace tamrel {

Refusal answerFor(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    const StepAnswer& answer = refusal.step == ServiceRefusal::Step::check    ? answers.check
                               : refusal.step == ServiceRefusal::Step::reload ? answers.reload
                                                                              : answers.write;
    return Refusal{
        .status = answer.status, .error = refusal.error.text(), .message = answer.message};
}

std::unexpected<Refusal> refuseFor(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    return std::unexpected(answerFor(refusal, answers));
}

}  // namespace tamrel
