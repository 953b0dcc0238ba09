#pragma once

#include "core/error/error.hpp"

namespace tamrel::mail {

// Postfix's and Dovecot's own checks, each run under its service's transaction lock, so a
// transaction's passing state can never fail a mailbox change. Callers hold mailFileLock, which
// comes before the service locks.
Result<void> checkPostfixSettled();
Result<void> checkDovecotSettled();

}  // namespace tamrel::mail
