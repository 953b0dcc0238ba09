#pragma once

#include <expected>

#include "core/dovecot/dovecot_change.hpp"
#include "core/postfix/postfix_change.hpp"

namespace tamrel::postfix {

// How a change of Postfix's and Dovecot's files together ended, for each service.
struct AppliedWithDovecot {
    Applied postfix;
    Applied dovecot;
};

// One change of Postfix's and Dovecot's files together: Postfix's lock and captures, then
// Dovecot's, `step`, Postfix's check then Dovecot's, Postfix's take-up then Dovecot's, each as
// its plan says. A refused check or take-up has `which` 0 for Postfix's, 1 for Dovecot's; a
// refusal puts Dovecot's files back, then Postfix's.
std::expected<AppliedWithDovecot, ServiceRefusal> applyWithDovecot(const Change& postfix,
                                                                   const dovecot::Change& dovecot,
                                                                   const ServiceChangeStep& step);

}  // namespace tamrel::postfix
