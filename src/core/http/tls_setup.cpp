/*
 * Builds an OpenSSL server context from a certificate chain file and a key file, held by an owning
 * pointer that frees it on each early return.
 */
#include "core/http/tls_setup.hpp"

namespace tamrel::http {

Result<TlsContext> serverTlsContext(const TlsFiles& files) {
    TlsContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    if (!ctx) return fail("create TLS context");
    SSL_CTX_set_options(ctx.get(),
                        SSL_OP_ALL | SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // Idle connections give their TLS buffers back.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
    // The key check compares the private key with the certificate, so it comes after both loads;
    // `||` stops at the first that fails.
    if (SSL_CTX_use_certificate_chain_file(ctx.get(), files.certPath.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), files.keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1) {
        return failf("load TLS certificate {} and key {}: unusable", files.certPath, files.keyPath);
    }
    return ctx;
}

}  // namespace tamrel::http
