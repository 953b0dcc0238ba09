#pragma once

#include <expected>
#include <stop_token>
#include <string_view>

#include "core/txn/service_change.hpp"

namespace tamrel::dovecot {

// Dovecot's own configuration check, "doveconf -n", run once and judged by exit status. A
// checker changes nothing, so callers run it before every reload: a master reloaded with a
// configuration it cannot load may die. A failure's error reads "doveconf failed: <exit status>:
// <its messages>" and keeps the run's failure as its cause; what it said is its error stream,
// trimmed (or why it could not be started). The configuration doveconf prints on success may
// hold secrets and never reaches an error text. `stop` ends the run early (a request's hang-up).
std::expected<void, StepFailure> check(std::stop_token stop = {});

// check() for a caller that puts its own change back when Dovecot refuses it: a refusal is also
// logged as an error under `refusalMessage`, with the run's failure ("error") and what doveconf
// said on its error stream ("output").
std::expected<void, StepFailure> checkLogged(std::string_view refusalMessage,
                                             std::stop_token stop = {});

}  // namespace tamrel::dovecot
