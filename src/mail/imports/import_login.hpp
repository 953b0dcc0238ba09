#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::mail {

// A login to the local IMAP service made for one import run alone, so that a copy program can
// write into a mailbox whose password the agent never holds (it keeps only a hash, and never
// logs in with that). It is a Dovecot master user with a random name and a random secret that
// only the run knows, good for the run's one mailbox only: the mailbox's logins file holds the
// secret's hash, the master passdb looks a login up in the file of the mailbox it asks to act for
// and accepts it from the loopback addresses only, the mailbox must pass its own passdb lookup,
// and the line leaves the file when the object goes. Dovecot reads the files anew when they
// change; the master passdb itself is there only while a login is (each change of it is checked
// by doveconf and reloaded in a Dovecot transaction).
class ImportLogin {
  public:
    // Makes sure Dovecot has the master passdb of the import logins, then adds a fresh login for
    // the mailbox `address` (checked by the caller; one that would name a file elsewhere fails).
    static Result<ImportLogin> create(const std::string& address);

    ImportLogin(ImportLogin&& other) noexcept;
    ImportLogin& operator=(ImportLogin&&) = delete;
    ~ImportLogin();

    const std::string& user() const { return user_; }
    const std::string& secret() const { return secret_; }

  private:
    ImportLogin(std::string address, std::string user, std::string secret)
        : address_(std::move(address)), user_(std::move(user)), secret_(std::move(secret)) {}

    std::string address_;
    std::string user_;
    std::string secret_;
};

// Removes every import login and drops the master passdb, and removes the accounts of copy runs
// (importAccountPrefix) with their directories: no import runs before the agent has started, so
// what is left is what a stopped agent could not remove. Nothing happens where nothing is left.
void removeStaleImportLogins();

}  // namespace tamrel::mail
