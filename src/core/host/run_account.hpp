#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::host {

// A system account made for one run of a program that must not run as root and must not share
// an account with another run of it: another run (or another program) under a shared account
// could read the run's password files, its environment and its memory. Named `prefix` followed
// by 12 random hexadecimal digits, without login shell; its home is a private directory
// (mode 0700, the account's own) in the system's temporary directory, meant as the run's HOME and
// TMPDIR, which also holds the secrets the run is handed. When the object goes, the directory is
// removed with everything in it, then the account (userdel); a failure there is logged.
class RunAccount {
  public:
    // Fails with "useradd <name>: <why>: <stderr>", the lookup's or the directory's error.
    static Result<RunAccount> create(std::string_view prefix);

    RunAccount(RunAccount&&) noexcept;
    RunAccount& operator=(RunAccount&&) = delete;
    ~RunAccount();

    const UserAccount& account() const;
    // The private directory.
    const std::string& home() const;
    // Writes `secret` alone (no line feed added) into the new file `name` of the private
    // directory, mode 0600, the account's own; gives its path.
    Result<std::string> writeSecret(std::string_view name, std::string_view secret) const;
    // The start of the argument vector that runs a program as the account (runAsAccount).
    std::vector<std::string> runAs() const;

  private:
    struct State;
    explicit RunAccount(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Removes what runs of an earlier process left behind when it ended during them: the accounts
// named `prefix` and 12 hexadecimal digits (their processes killed first) and their private
// directories. Only for the start, before any run of this process. Gives how many accounts went.
Result<std::size_t> removeLeftoverRunAccounts(std::string_view prefix);

}  // namespace tamrel::host
