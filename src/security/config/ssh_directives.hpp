#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::security {

// The value of `name` in sshd's effective-configuration dump ("sshd -T": one lowercase key and
// its value per line, after every include and drop-in), or "". The name is matched without
// regard to case; the first line wins, as sshd keeps the first value it reads.
std::string effectiveSSHDirective(std::string_view dump, std::string_view name);

// Reads SSH server directives from one snapshot of configuration taken when it is made: sshd's
// own dump when that was not empty, else the main configuration file followed by the agent's
// drop-in (the last active line naming a directive, in exact case, wins; includes are not
// followed and Match blocks are not told apart).
class SSHDirectiveReader {
  public:
    // `dump` is what "sshd -T" printed (empty when it failed); the two file texts are used only
    // when the dump is empty.
    SSHDirectiveReader(std::string dump, std::string mainConfig, std::string dropIn);

    // The directive's value, or "" when it is not set.
    std::string operator()(std::string_view name) const;

  private:
    std::string dump_;
    std::string files_;
};

// "sshd -T" of this host, trimmed; empty when sshd cannot run or refuses its configuration.
std::string sshdDump(std::stop_token stop = {});

// A reader over `dump`, falling back to this host's two configuration files when it is empty
// (a file that cannot be read counts as empty).
SSHDirectiveReader newSSHDirectiveReader(std::string dump);

// The drop-in text with `name` set to `value`: the first line that, trimmed, begins with the name
// and a blank or tab becomes "<name> <value>", later ones stay; without such a line it is
// appended. Every line ends in one newline.
std::string withSSHDirective(std::string_view dropIn, std::string_view name,
                             std::string_view value);

// Sets one directive in the agent's drop-in (keeping every other line), writes it with mode 0644
// and reloads sshd under `stop`. Fails with "write SSH config: …" or "reload <unit>: <why>:
// <output>"; a failed reload leaves the new drop-in in place. `value` must be one of the fixed
// words the callers pass.
Result<void> setSSHDirective(std::stop_token stop, std::string_view name, std::string_view value);

}  // namespace tamrel::security
