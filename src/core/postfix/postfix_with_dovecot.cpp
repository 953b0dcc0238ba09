/*
 * Changes Postfix's and Dovecot's files as one transaction by passing a part for each to
 * applyTakenUpChanges.
 */
#include "core/postfix/postfix_with_dovecot.hpp"

#include <utility>

namespace tamrel::postfix {

std::expected<AppliedWithDovecot, ServiceRefusal> applyWithDovecot(const Change& postfix,
                                                                   const dovecot::Change& dovecot,
                                                                   const ServiceChangeStep& step) {
    // Keep this order: Postfix's lock comes before Dovecot's, and the results below are read by
    // the same positions, 0 and 1.
    const ServicePart parts[] = {servicePart(postfix), dovecot::servicePart(dovecot)};
    auto applied = applyTakenUpChanges(parts, step);
    if (!applied) return std::unexpected(std::move(applied.error()));
    return AppliedWithDovecot{.postfix = std::move((*applied)[0]),
                              .dovecot = std::move((*applied)[1])};
}

}  // namespace tamrel::postfix
