#include "core/txn/held_config_change.hpp"

#include "core/txn/config_transaction.hpp"

namespace tamrel {

namespace {

std::vector<std::string> capturedPaths(MailConfigService service,
                                       const std::vector<std::string>& alsoCapture) {
    std::vector<std::string> paths = service == MailConfigService::postfix
                                         ? postfixTransactionPaths()
                                         : dovecotTransactionPaths();
    paths.insert(paths.end(), alsoCapture.begin(), alsoCapture.end());
    return paths;
}

}  // namespace

HeldConfigChange::HeldConfigChange(MailConfigService service,
                                   const std::vector<std::string>& alsoCapture)
    : lock_(service == MailConfigService::postfix ? lockPostfixChanges() : lockDovecotChanges()),
      snapshot_(snapshotFiles(capturedPaths(service, alsoCapture))) {}

void HeldConfigChange::rollback() const {
    restoreSnapshot(snapshot_);
}

}  // namespace tamrel
