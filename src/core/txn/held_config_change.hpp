#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/txn/snapshot.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel {

enum class MailConfigService { postfix, dovecot };

// A change of the Postfix or Dovecot configuration that cannot run inside applyPostfixChange or
// applyDovecotChange (config_transaction.hpp) because it checks, restarts or logs its own way: a
// role set-up that restarts the service, a start-up repair with texts of its own. For its whole
// life it holds the lock of that service's transactions, so a transaction that fails never puts
// back files under it and it never changes files under a transaction, and it keeps a capture of
// the transaction's paths plus `alsoCapture` (files the change writes elsewhere, such as
// dovecot::mainConf()) taken when it began. Whoever also needs mailFileLock takes that
// first.
class HeldConfigChange {
  public:
    explicit HeldConfigChange(MailConfigService service,
                              const std::vector<std::string>& alsoCapture = {});
    // A Postfix change whose configuration files are those of `paths`.
    explicit HeldConfigChange(const PostfixTransactionPaths& paths,
                              const std::vector<std::string>& alsoCapture = {});
    // A Dovecot change whose configuration snippets are those of `paths`.
    explicit HeldConfigChange(const DovecotTransactionPaths& paths,
                              const std::vector<std::string>& alsoCapture = {});

    // Puts every captured path back as a failed transaction does: files that appeared in a
    // captured directory are removed, changed ones get their old bytes and modes.
    void rollback() const;

  private:
    std::unique_lock<std::mutex> lock_;
    Snapshot snapshot_;
};

}  // namespace tamrel
