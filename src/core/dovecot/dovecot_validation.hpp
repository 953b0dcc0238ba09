#pragma once

#include "core/error/error.hpp"

namespace tamrel {

// Dovecot's own configuration check, for callers that reload outside a transaction.
// Runs "doveconf -n"; a failure reads "doveconf failed: <exit status>: <its messages>" and keeps
// the run's failure as its cause. The configuration doveconf prints on success is discarded and
// never reaches an error text.
Result<void> validateDovecot();

}  // namespace tamrel
