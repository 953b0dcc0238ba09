#pragma once

#include "core/error/error.hpp"

namespace tamrel {

// The mail services' own configuration checks, for callers that reload outside a transaction.

// Runs "postfix check"; a failure reads "postfix check failed: <exit status>: <its messages>".
Result<void> validatePostfix();

// Runs "doveconf -n"; a failure reads "doveconf failed: <exit status>: <its messages>". The
// configuration doveconf prints on success is discarded and never reaches an error text.
Result<void> validateDovecot();

}  // namespace tamrel
