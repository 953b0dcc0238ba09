#pragma once

#include <string_view>

#include "core/error/error.hpp"

namespace tamrel {

// Dovecot's own configuration check, for callers that reload outside a transaction.
// Runs "doveconf -n" (configtest::dovecot); a failure reads "doveconf failed: <exit status>: <its
// messages>" and keeps the run's failure as its cause. The configuration doveconf prints on
// success is discarded and never reaches an error text.
Result<void> validateDovecot();

// validateDovecot for a caller that puts its own change back when Dovecot refuses it: a refusal
// is also logged as an error under `refusalMessage`, with the run's failure ("error") and what
// doveconf said on its error stream ("output").
Result<void> validateDovecotLogged(std::string_view refusalMessage);

}  // namespace tamrel
