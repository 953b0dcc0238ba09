#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The header of an update request that carries the detached signature of its body, in base64.
inline constexpr std::string_view updateSignatureHeader = "X-Agent-Signature";

// Checks the detached `signature` of `message` (the update statement) against the PEM public key
// `publicKeyPem`: an Ed25519 key verifies the bytes themselves (as `openssl pkeyutl -sign -rawin`
// signs them), an EC key a DER ECDSA signature over their SHA-256 (as `openssl dgst -sha256
// -sign` makes it). Fails with "update signing key: …" for a key that does not parse or is of
// another type, and with "signature does not match" when the signature is not the key's over
// these bytes.
Result<void> verifyDetachedSignature(std::string_view message, std::string_view publicKeyPem,
                                     std::string_view signature);

// The SHA-256 digest of the file at `path`, in lower-case hexadecimal.
Result<std::string> fileSha256Hex(const std::string& path);

}  // namespace tamrel::roles
