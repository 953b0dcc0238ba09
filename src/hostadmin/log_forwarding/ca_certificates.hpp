#pragma once

#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/tls/openssl_ptr.hpp"

namespace tamrel::hostadmin {

// The certificates of a PEM text. Fails unless it holds at least one and every "BEGIN
// CERTIFICATE" block in it parses.
Result<std::vector<X509Ptr>> parsePEMCertificates(std::string_view pem);

}  // namespace tamrel::hostadmin
