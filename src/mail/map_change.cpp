/*
 * Translates a MapChange into the plan that applyServiceChange runs, and its outcome back into an
 * answer for the route. The builders make steps that rebuild a map or ask a service for its
 * verdict, and courseStep wraps each one for the plan. The write and the wrapped steps share one
 * optional answer: the one that fails fills it, and applyMapChange hands it back.
 */
#include "mail/map_change.hpp"

#include <fmt/format.h>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_check.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/postfix/postfix_check.hpp"
#include "core/txn/service_change.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

namespace {

constexpr std::string_view mapNotBuilt =
    "Postfix-Map konnte nicht erstellt werden — Änderung zurückgesetzt";

// The step of the course for one MapStep: logs a failure and keeps its answer.
ServiceStep courseStep(const MapStep& step, std::optional<MailboxAnswer>& answer) {
    // Both captures are references, into the caller's MapChange and applyMapChange's local answer,
    // so the step must not outlive that call.
    return [&step, &answer]() -> std::expected<void, StepFailure> {
        auto done = step.run();
        if (done) return {};
        if (step.about.first.empty()) {
            logError(step.failed, {{"error", done.error()}});
        } else {
            logError(step.failed, {{"error", done.error()}, {step.about.first, step.about.second}});
        }
        // StepFailure carries only the error, so the status and German message have to leave
        // through `answer`.
        answer = failure(500, done.error().text(), std::string(step.message));
        return std::unexpected(StepFailure{done.error(), {}});
    };
}

}  // namespace

MapStep mailboxMapRebuilt(std::string_view change) {
    // `failed` owns its text, so `change` may be temporary; `message` is only a view and needs
    // static text such as mapNotBuilt.
    return {.run = [] { return runPostmap(virtualMailboxUsersFile); },
            .failed = fmt::format("postmap failed after {}, rolling back", change),
            .message = mapNotBuilt};
}

MapStep aliasMapRebuilt(std::string_view change) {
    return {.run = [] { return runPostmap(virtualAliasesFile); },
            .failed = fmt::format("postmap failed after {}, rolling back", change),
            .message = mapNotBuilt};
}

MapStep postfixAccepts(std::string_view change) {
    return {.run =
                [] {
                    // Taken when the step runs, not when it is built, and held until the check has
                    // its result.
                    auto lock = postfix::lockChanges();
                    return stepResult(postfix::check());
                },
            .failed = fmt::format("postfix validation failed after {}, rolling back", change),
            .message = "Postfix-Configuration ungültig — Änderung zurückgesetzt"};
}

MapStep dovecotAccepts(std::string_view change) {
    return {.run =
                [] {
                    auto lock = dovecot::lockChanges();
                    return stepResult(dovecot::check());
                },
            .failed = fmt::format("dovecot validation failed after {}, rolling back", change),
            .message = "Dovecot-Configuration ungültig — Änderung zurückgesetzt"};
}

std::optional<MailboxAnswer> applyMapChange(const MapChange& change) {
    std::optional<MailboxAnswer> answer;
    ServiceRules plan{.service = "mail",
                      .snapshot = {virtualMailboxUsersFile, dovecotUsersFile, virtualAliasesFile}};
    for (const MapStep& step : change.checks) plan.checks.push_back(courseStep(step, answer));
    for (const MapStep& step : change.followUps) plan.reloads.push_back(courseStep(step, answer));
    // A refusal at the change step means the write itself failed, so `written` is false; a failed
    // check or follow-up gives true. The inner test is needed because calling an empty
    // std::function throws.
    plan.afterPutBack = [&change](const ServiceRefusal& refusal) {
        if (change.afterPutBack) change.afterPutBack(refusal.step != ServiceRefusal::Step::change);
    };
    auto applied = applyServiceChange(plan, [&]() -> Result<ChangeMade> {
        answer = change.write();
        // This text only signals the refusal; the route gets the answer that write gave.
        if (answer) return failf("mail files not written");
        return ChangeMade::written;
    });
    if (applied) return std::nullopt;
    return answer;
}

}  // namespace tamrel::mail
