#pragma once

#include <string_view>

namespace tamrel::runtimes {

// The drop-in that switches PHP's FFI off, in the conf.d directory of every PHP-FPM branch
// (php::hardeningIni(version)). The security posture reads it to
// tell whether FFI is off.
inline constexpr std::string_view phpFFIDropInName = "99-tamrel-hardening.ini";
extern const std::string_view phpFFIDropInText;

// Writes the drop-in into every php::confDirsGlob() directory whose copy differs from it byte for
// byte, then reloads every master of that branch (ReloadAllCustomerFPMForVersion); branches whose
// drop-in is current are neither written nor reloaded. Failures are logged per branch.
void ensureFFIDisabled();

}  // namespace tamrel::runtimes
