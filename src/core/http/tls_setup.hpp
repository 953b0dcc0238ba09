#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "core/error/error.hpp"
#include "core/http/server.hpp"

namespace tamrel::http {

using TlsContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The server's TLS settings with its certificate chain and key: TLS 1.2 or newer, no
// compression. Fails when the files cannot be loaded or the key does not match the certificate.
Result<TlsContext> serverTlsContext(const TlsFiles& files);

}  // namespace tamrel::http
