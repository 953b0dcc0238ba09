#pragma once

#include "core/error/error.hpp"

namespace tamrel {

// Postfix's own configuration check, for callers that reload outside a transaction.
// Runs "postfix check"; a failure reads "postfix check failed: <exit status>: <its messages>" and
// keeps the run's failure as its cause.
Result<void> validatePostfix();

}  // namespace tamrel
