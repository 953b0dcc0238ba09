#pragma once

#include <string>

#include "support/host_tools.hpp"

namespace tamrel::test {

// A fresh signing key for a test repository, made by the real gpg in a throwaway home: its public
// part ASCII-armoured at `armoredPath` (as repositories serve it) and dearmored at `keyringPath`
// (what apt reads from a keyring file).
inline void makeSigningKey(const std::string& email, const std::string& armoredPath,
                           const std::string& keyringPath) {
    shell("export GNUPGHOME=$(mktemp -d) && gpg --batch --passphrase '' --quick-gen-key " + email +
          " ed25519 sign never 2>/dev/null && gpg --armor --export " + email + " >" + armoredPath +
          " && gpg --dearmor <" + armoredPath + " >" + keyringPath);
}

}  // namespace tamrel::test
