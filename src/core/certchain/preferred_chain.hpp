#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel {

// The text of a certbot renewal file with "preferred_chain = ISRG Root X1" added as the first
// line of its first "[renewalparams]" section (the section is appended when missing). Nothing
// (nullopt) when the text names preferred_chain anywhere, even in a comment: a chain chosen by
// hand is never changed.
std::optional<std::string> pinPreferredChain(std::string_view renewalText);

// Pins every certbot renewal file in /etc/letsencrypt/renewal to the chain that new certificates
// are requested with, keeping each file's mode and owner. Files that already name a chain are
// left alone, so running it at every start changes nothing twice. Failures are logged, never
// returned.
void ensureCertbotPreferredChain();

}  // namespace tamrel
