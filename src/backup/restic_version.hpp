#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/checked_run.hpp"

namespace tamrel::backup {

// The version of the restic on the host. Releases before 0.16 have no "--retry-lock" and call
// "repair index" "rebuild-index"; the agent speaks to both.
struct ResticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    // restic waits for a repository lock by itself ("--retry-lock") and knows "repair index".
    bool waitsForLocks() const { return major > 0 || minor >= 16; }
};

// How long a command waits for another holder's repository lock, with either form.
inline constexpr std::chrono::minutes resticLockWait{5};

// The version in the first line of "restic version" ("restic 0.14.0 compiled with …"); unset
// when the text is not such a line.
std::optional<ResticVersion> parseResticVersion(std::string_view said);

// The installed restic's version, asked once; until restic answers readably (not installed yet)
// it is asked again on each call and the current release's form is assumed.
ResticVersion installedResticVersion();

// Sets what installedResticVersion() gives without asking restic; with nothing, it asks again on
// its next call. Tests use it so that no test depends on what an earlier one left known.
void setInstalledResticVersion(std::optional<ResticVersion> version);

// restic's arguments `command` followed by `options`, with the lock wait where this version
// has it: "--retry-lock 5m" right after the command.
std::vector<std::string> resticCommand(const ResticVersion& version,
                                       std::vector<std::string> command,
                                       const std::vector<std::string>& options = {});

// The command that rebuilds a repository's index, with the lock wait where this version has it.
std::vector<std::string> repairIndexCommand(const ResticVersion& version);

// True when restic refused because another process holds the repository's lock.
bool resticSaysLocked(std::string_view said);

// The wait for another holder's repository lock where restic cannot wait itself: a caller runs
// its command again while again() says so. With "--retry-lock" restic waits and again() is false.
//
//     LockWait lockWait(version, stop);
//     do ran = run(); while (!ran.ok() && lockWait.again(ran.said()));
class LockWait {
  public:
    LockWait(const ResticVersion& version, std::stop_token stop,
             std::chrono::milliseconds wait = resticLockWait,
             std::chrono::milliseconds pause = std::chrono::seconds(5));

    // True when what the failed command `said` is a refusal for another holder's lock, this
    // version cannot wait itself, and a pause before the next try ended within the wait without
    // a stop.
    bool again(std::string_view said);

  private:
    bool waitsItself_;
    std::stop_token stop_;
    std::chrono::steady_clock::time_point until_;
    std::chrono::milliseconds pause_;
};

}  // namespace tamrel::backup
