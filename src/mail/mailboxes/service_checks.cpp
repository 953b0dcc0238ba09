/*
 * Runs each service's own check while holding that service's change lock.
 */
#include "mail/mailboxes/service_checks.hpp"

#include "core/dovecot/dovecot_validation.hpp"
#include "core/postfix/postfix_validation.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::mail {

Result<void> checkPostfixSettled() {
    // Named, so it lives until the check has returned.
    auto lock = lockPostfixChanges();
    return validatePostfix();
}

Result<void> checkDovecotSettled() {
    auto lock = lockDovecotChanges();
    return validateDovecot();
}

}  // namespace tamrel::mail
