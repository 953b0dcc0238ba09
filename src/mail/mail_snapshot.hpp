#pragma once

#include "core/txn/snapshot.hpp"

namespace tamrel::mail {

// The mail files before a change: the mailbox map, the Dovecot user file and the alias map, in
// that order (not the domain lists, the ".db" tables or the Maildir tree). Lives for the one change
// that took it, under mailFileLock.
class MailSnapshot {
  public:
    explicit MailSnapshot(Snapshot files) : files_(std::move(files)) {}

    // Puts the three files back byte for byte with their modes, aside and renamed: a file that
    // did not exist is removed again; one that existed but could not be read is left alone.
    // Failures are logged. Rebuilds no hash table: callers run postmap where they need it.
    void restore() const;

  private:
    Snapshot files_;
};

MailSnapshot takeMailSnapshot();

}  // namespace tamrel::mail
