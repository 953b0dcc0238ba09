#pragma once

#include <string>
#include <string_view>

namespace tamrel::runtimes {

// Stops and disables the customer's own master and removes its directory, run and log
// directories and version marker. Failures are ignored; an unacceptable user name does nothing.
// The shared pool and the template unit stay.
void TeardownPerCustomerFPM(const std::string& user);

// The user name an instance link "…/tamrel-phpfpm@<escaped user>.service" stands for, or "" when
// the link names no acceptable user in the canonical escaping.
std::string fpmUsernameFromInstanceLink(std::string_view path);

// Start-up step: tears down the own masters enabled in multi-user.target whose Linux user no
// longer exists. Runs only where systemd runs.
void ReconcileOrphanPerCustomerFPM();

}  // namespace tamrel::runtimes
