#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::certdns {

// Which text of a customer's pair was refused, and why.
struct PairRefusal {
    std::string error;    // the answer's "error"
    std::string message;  // the answer's "message"
};

// Checks a customer's pair before anything is written: the certificate text must begin with a
// certificate that parses, the key must parse as a private key and belong to that certificate,
// an RSA key must have at least 2048 bits, and a chain, when given, must hold certificates that
// parse. Nothing when the pair is sound.
std::optional<PairRefusal> checkCustomPair(std::string_view certPem, std::string_view keyPem,
                                           std::string_view chainPem);

}  // namespace tamrel::certdns
