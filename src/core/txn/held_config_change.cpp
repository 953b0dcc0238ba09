/*
 * Holds a mail service's change lock together with a snapshot of its configuration files, so a
 * caller can change them and roll back. The constructors differ in where the paths come from: the
 * service's defaults or paths handed in.
 */
#include "core/txn/held_config_change.hpp"

#include "core/txn/config_transaction.hpp"

namespace tamrel {

namespace {

std::vector<std::string> withAlso(std::vector<std::string> paths,
                                  const std::vector<std::string>& alsoCapture) {
    paths.insert(paths.end(), alsoCapture.begin(), alsoCapture.end());
    return paths;
}

}  // namespace

HeldConfigChange::HeldConfigChange(MailConfigService service,
                                   const std::vector<std::string>& alsoCapture)
    : lock_(service == MailConfigService::postfix ? lockPostfixChanges() : lockDovecotChanges()),
      snapshot_(
          snapshotFiles(withAlso(service == MailConfigService::postfix ? postfixTransactionPaths()
                                                                       : dovecotTransactionPaths(),
                                 alsoCapture))) {}

HeldConfigChange::HeldConfigChange(const PostfixTransactionPaths& paths,
                                   const std::vector<std::string>& alsoCapture)
    : lock_(lockPostfixChanges()),
      snapshot_(snapshotFiles(withAlso(postfixTransactionPaths(paths), alsoCapture))) {}

HeldConfigChange::HeldConfigChange(const DovecotTransactionPaths& paths,
                                   const std::vector<std::string>& alsoCapture)
    : lock_(lockDovecotChanges()),
      snapshot_(snapshotFiles(withAlso({paths.confDir}, alsoCapture))) {}

// Restores the files but does not release the lock, which stays with the object.
void HeldConfigChange::rollback() const {
    restoreSnapshot(snapshot_);
}

}  // namespace tamrel
