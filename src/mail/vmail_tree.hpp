#pragma once

#include <optional>

#include "core/fs/owner_mode.hpp"

namespace tamrel::mail {

// The vmail account and the tree it owns under /var/vmail. The tree is vmail's to write, so root
// changes it through handles only and never follows a link there; /var/vmail itself, whose
// parent is root's, is the anchor.

// Creates the system account vmail (home /var/vmail, no login shell) when it is missing; a
// failure is logged.
void ensureVmailAccount();

// The ids of user vmail and group vmail, or nothing when either is unknown.
std::optional<fs::Ownership> vmailOwnership();

// Makes /var/vmail (0750) when missing and gives it to vmail. Failures are logged.
void prepareVmailDir(std::optional<fs::Ownership> vmail);

// Makes the Sieve directory (0755) when missing, replacing whatever else stands at its name,
// writes the spam-to-Junk script (aside and renamed, 0644, vmail's), gives the directory and all
// in it to vmail, and compiles the script with sievec, run as vmail so that the compiled file is
// written with vmail's rights only. Without sievec nothing is compiled. Failures are logged.
void installSpamToJunkScript(std::optional<fs::Ownership> vmail);

}  // namespace tamrel::mail
