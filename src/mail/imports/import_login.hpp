#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::mail {

// A login to the local IMAP service made for one import run alone, so that a copy program can
// write into a mailbox whose password the agent never holds (it keeps only a hash, and never
// logs in with that). It is a Dovecot master user with a random name and a random secret that
// only the run knows: the users file holds the secret's hash, the master passdb accepts it from
// the loopback addresses only, the mailbox named as the authorization identity must pass its
// own passdb lookup, and the line leaves the file when the object goes. Dovecot reads the file
// anew when it changes; the master passdb itself is there only while a login is (each change of
// it is checked by doveconf and reloaded in a Dovecot transaction).
class ImportLogin {
  public:
    // Makes sure Dovecot has the master passdb of the import logins, then adds a fresh login.
    static Result<ImportLogin> create();

    ImportLogin(ImportLogin&& other) noexcept;
    ImportLogin& operator=(ImportLogin&&) = delete;
    ~ImportLogin();

    const std::string& user() const { return user_; }
    const std::string& secret() const { return secret_; }

  private:
    ImportLogin(std::string user, std::string secret)
        : user_(std::move(user)), secret_(std::move(secret)) {}

    std::string user_;
    std::string secret_;
};

// Empties the import logins file and drops the master passdb: no import runs before the agent
// has started, so a login left is one that a stopped agent could not remove. Nothing happens
// while the file does not exist.
void removeStaleImportLogins();

}  // namespace tamrel::mail
