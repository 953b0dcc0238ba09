#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::mailsvc::groupware {

// Installs SOGo with memcached and PostgreSQL when "sogo-tool" is not on the search path, from
// the distribution or, where it offers no sogo package, from the SOGo project's repository;
// the daemon stays stopped and disabled until it is configured.
Result<void> ensureSOGo(std::stop_token stop);

// Whether APT has an installation candidate for `package` ("apt-cache policy").
bool aptHasCandidate(std::stop_token stop, std::string_view package);
// The first "Candidate:" line of apt-cache policy's output names a version other than "(none)".
bool aptPolicyHasCandidate(std::string_view policyOutput);

// Where the SOGo project's repository and signing key come from, for a release without its own
// sogo package: settings of the agent's environment, since no address or key of a vendor is
// built in.
struct SOGoUpstream {
    std::string server;       // TAMREL_SOGO_REPO_SERVER, "https://<host>"; unset: none
    std::string keyServer;    // TAMREL_SOGO_KEYSERVER, default "https://keys.openpgp.org"
    std::string fingerprint;  // TAMREL_SOGO_KEY_FINGERPRINT, 40 hexadecimal digits
};
SOGoUpstream sogoUpstreamFromEnvironment();

// The fingerprints of the keys in gpg --show-keys --with-colons output, primary keys only, in
// upper case.
std::vector<std::string> primaryKeyFingerprints(std::string_view colonsOutput);

// Adds the SOGo project's repository for this Debian release: its signing key fetched from the
// key server without a shell and written dearmored only when its fingerprint is the configured
// one, then the source line naming that keyring.
Result<void> addSOGoUpstreamRepo(std::stop_token stop, const SOGoUpstream& upstream);

}  // namespace tamrel::mailsvc::groupware
