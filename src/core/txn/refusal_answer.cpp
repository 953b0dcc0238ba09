/*
 * Turns a refused service change into what a route or feature function returns. The answer for the
 * refusing step is looked up, its log hook is run, and its text is built from the refusal's error
 * or from what the step said.
 */
#include "core/txn/refusal_answer.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tamrel {

namespace {

using Step = ServiceRefusal::Step;

// The step's answer, logged as it asks.
const StepAnswer& loggedAnswer(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    // The reference points into `answers`, which must outlive its use.
    const StepAnswer& answer = stepAnswer(refusal, answers);
    if (answer.log) answer.log(refusal);
    return answer;
}

std::string answerText(const ServiceRefusal& refusal, const StepAnswer& answer) {
    const std::string& text =
        answer.text == RefusalText::said ? refusal.said : refusal.error.text();
    if (answer.context.empty()) return text;
    return fmt::format("{}: {}", answer.context, text);
}

}  // namespace

const StepAnswer& stepAnswer(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    // Step and index must both match: an entry for check 1 answers the second check only, while
    // the first falls through to `answers.check`. Of two equal entries the earlier wins.
    auto named = std::ranges::find_if(answers.byWhich, [&](const WhichAnswer& answer) {
        return answer.step == refusal.step && answer.which == refusal.which;
    });
    if (named != answers.byWhich.end()) return named->answer;
    switch (refusal.step) {
        case Step::check:
            return answers.check;
        case Step::reload:
            return answers.reload;
        // The steps left over, capture and change, share the write answer.
        default:
            return answers.write;
    }
}

Refusal answerFor(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    const StepAnswer& answer = loggedAnswer(refusal, answers);
    std::string text = answerText(refusal, answer);
    // A fixed code takes the error field and moves the text to the message; `answer.message` is
    // then unused.
    if (!answer.code.empty()) {
        return Refusal{.status = answer.status, .error = answer.code, .message = std::move(text)};
    }
    return Refusal{.status = answer.status, .error = std::move(text), .message = answer.message};
}

std::unexpected<Refusal> refuseFor(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    return std::unexpected(answerFor(refusal, answers));
}

std::unexpected<Error> errorFor(const ServiceRefusal& refusal, const RefusalAnswers& answers) {
    const StepAnswer& answer = loggedAnswer(refusal, answers);
    if (answer.text == RefusalText::said) return fail(answerText(refusal, answer));
    // Passes the Error on as it is, without rebuilding it from its text.
    if (answer.context.empty()) return std::unexpected(refusal.error);
    return wrap(answer.context, refusal.error);
}

}  // namespace tamrel
