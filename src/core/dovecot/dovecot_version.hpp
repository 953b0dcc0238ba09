#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::dovecot {

// The major and minor version of the installed Dovecot, which decide the syntax of every
// configuration text the agent writes for it.
struct Version {
    int major = 2;
    int minor = 4;
};

// Reads a version text: its first white-space-separated word split at "."; the major version is
// the decimal integer (optional sign) at the start of the first piece and must not be 0, the
// minor the one at the start of the second piece. "2.3.21 (abc)" gives 2 and 3. Nothing when
// there are fewer than two pieces or either number is missing.
std::optional<Version> readVersion(std::string_view text);

// The installed version: "dovecot --version" (exit status ignored), else the package version of
// dovecot-core without its epoch, else 2.4. Never fails and caches nothing: every call asks again.
Version detectVersion();

// True for 2.4 and every later version, later major versions included: those read the 2.4
// syntax ("ssl_server_cert_file = <path>"); older ones the 2.3 syntax ("ssl_cert = <<path>").
bool uses24Syntax(Version version);

// The version text "dovecot --version" prints, as the inventories show it; the empty text when
// the program is missing or fails (the failure is logged as a warning). Each call runs it.
std::string versionText();

// "2.3.19.1 (9b53102964)" gives "2.3.19.1".
std::string versionFromOutput(std::string_view output);

}  // namespace tamrel::dovecot
