/*
 * Tries out a collector before forwarding relies on it: connects, completes a TLS handshake and
 * then judges the certificate itself. testLogForwarding checks the request, and dial and handshake
 * then work on one non-blocking socket against a common deadline, waiting in waitFor. The
 * handshake accepts whatever certificate comes, so verifyLeaf and carriesName must both run
 * afterwards to decide about the CA and the name. Each failing step ends the test with its own
 * message, and from the moment the certificate is read the answer also carries its common name.
 */
#include "hostadmin/log_forwarding/connection_test.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/fs/unique_fd.hpp"
#include "core/patterns/patterns.hpp"
#include "hostadmin/log_forwarding/ca_certificates.hpp"

namespace tamrel::hostadmin {

namespace {

using Clock = std::chrono::steady_clock;
using SslCtxPtr = std::unique_ptr<SSL_CTX, OpenSSLDeleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, OpenSSLDeleter<SSL, SSL_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSSLDeleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr =
    std::unique_ptr<X509_STORE_CTX, OpenSSLDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
// A stack that holds borrowed certificates: only the stack itself is freed.
void freeCertStack(STACK_OF(X509) * stack) {
    // sk_X509_pop_free would also release the certificates, which belong to the SSL connection.
    sk_X509_free(stack);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), OpenSSLDeleter<STACK_OF(X509), freeCertStack>>;

// One budget for connecting and handshaking together: if connecting takes 5 s, 3 s remain for the
// handshake.
constexpr auto dialTimeout = std::chrono::seconds(8);

ForwardingConnectionCheck failure(std::string error, std::string serverCN = "") {
    return {.Ok = false, .Error = std::move(error), .ServerCN = std::move(serverCN)};
}

// Never negative, because poll takes a negative timeout as waiting without end. A deadline that
// has passed gives 0, which makes poll look once and return.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` can do what `events` asks; false when the deadline passed first.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, msLeft(deadline));
        // A signal cut the wait short; the next round recomputes the time left, so interruptions
        // do not extend the deadline.
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// Tries the resolved addresses in the resolver's order and returns the first socket that connects,
// still non-blocking. If none does, the error is that of the last address tried.
Result<fs::UniqueFd> dial(const std::string& host, int port, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return failf("lookup {}: {}", host, ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::string lastError = "no address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        fs::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                 ai->ai_protocol));
        if (!fd) {
            lastError = std::strerror(errno);
            continue;
        }
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) == 0) return fd;
        if (errno != EINPROGRESS) {
            lastError = fmt::format("dial tcp: {}", std::strerror(errno));
            continue;
        }
        // Ends the whole search rather than this address, since the deadline is shared and the
        // next address would have no time left.
        if (!waitFor(fd.get(), POLLOUT, deadline)) return fail("dial tcp: i/o timeout");
        // Writable also means failed; SO_ERROR holds the result of the connection attempt.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return fd;
        lastError = fmt::format("dial tcp: {}", std::strerror(err));
    }
    return fail(lastError);
}

// Takes the oldest queued error and drops the rest, so that nothing leaks into a later message. An
// empty queue is read as the peer having closed the connection.
std::string opensslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "connection closed during the handshake";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// On a non-blocking socket SSL_connect stops whenever it needs the network. It is called again
// once the socket is ready in the direction it asked for, which can change from round to round;
// any other result is final.
Result<void> handshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        int rc = SSL_connect(ssl);
        if (rc == 1) return {};
        int why = SSL_get_error(ssl, rc);
        short events = why == SSL_ERROR_WANT_READ    ? POLLIN
                       : why == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                     : 0;
        if (events == 0) return fail(opensslError());
        if (!waitFor(fd, events, deadline)) return fail("tls handshake: i/o timeout");
    }
}

// The first common name of the subject, or empty when there is none. The length comes from the
// string object, so the bytes are taken whole even with a NUL among them.
std::string commonName(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return {};
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<size_t>(ASN1_STRING_length(data)));
}

// Compares byte for byte, without wildcards or case folding: a certificate for "*.example.com"
// does not carry "logs.example.com". The common name counts even when alternative names are
// present.
bool carriesName(X509* cert, const std::string& name) {
    if (commonName(cert) == name) return true;
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
        // Other kinds of entry, IP addresses among them, are not compared.
        if (entry->type != GEN_DNS) continue;
        const ASN1_IA5STRING* dns = entry->d.dNSName;
        if (std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                             static_cast<size_t>(ASN1_STRING_length(dns))) == name) {
            return true;
        }
    }
    return false;
}

// Why `leaf` does not chain to `roots` for server use, with `sent` (the collector's chain, leaf
// first) as intermediates; nothing when it does.
std::optional<std::string> verifyLeaf(X509* leaf, STACK_OF(X509) * sent,
                                      const std::vector<X509Ptr>& roots) {
    // A new store holds the given roots and nothing from the system's CA directory, so a publicly
    // signed certificate fails unless its CA was supplied.
    StorePtr store(X509_STORE_new());
    for (const X509Ptr& root : roots) X509_STORE_add_cert(store.get(), root.get());
    CertStackPtr intermediates(sk_X509_new_null());
    // Starts at 1 because entry 0 is the leaf. The pushed certificates stay owned by the
    // connection, so `sent` must outlive this call.
    for (int i = 1; sent != nullptr && i < sk_X509_num(sent); ++i) {
        sk_X509_push(intermediates.get(), sk_X509_value(sent, i));
    }
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !ctx ||
        X509_STORE_CTX_init(ctx.get(), store.get(), leaf, intermediates.get()) != 1) {
        return "cannot set up the verification";
    }
    // Rejects a certificate whose extensions rule out use as a TLS server, even when the chain
    // itself is good.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    if (X509_verify_cert(ctx.get()) == 1) return std::nullopt;
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
}

}  // namespace

ForwardingConnectionCheck testLogForwarding(const logForwardingRequest& req) {
    if (!patterns::matches(logCollectorHostPattern(), req.Host)) {
        return failure("Ungültiger Collector-Host");
    }
    if (req.Port < 1 || req.Port > 65535) return failure("Ungültiger Port");
    // Parsed before connecting, so a bad CA text costs no network traffic.
    auto roots = parsePEMCertificates(req.CACert);
    if (!roots) return failure("CA-Zertifikat (PEM) ungültig");

    const std::string handshakeFailed = "Verbindung/TLS-Handshake fehlgeschlagen: ";
    // Set once and passed to both network steps, which is what makes the limit cover their sum.
    const Clock::time_point deadline = Clock::now() + dialTimeout;
    auto fd = dial(req.Host, req.Port, deadline);
    if (!fd) return failure(handshakeFailed + fd.error().text());
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) return failure(handshakeFailed + opensslError());
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    // The certificate is judged below, against the given CA only.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd->get()) != 1) {
        return failure(handshakeFailed + opensslError());
    }
    // The server name extension carries host names, not IP literals, so it is left out for an
    // address.
    if (!isIPAddress(req.Host)) SSL_set_tlsext_host_name(ssl.get(), req.Host.c_str());
    if (auto done = handshake(ssl.get(), fd->get(), deadline); !done) {
        return failure(handshakeFailed + done.error().text());
    }

    // Owned here, unlike the chain fetched below, which is borrowed from `ssl`.
    X509Ptr leaf(SSL_get1_peer_certificate(ssl.get()));
    if (!leaf) return failure("Collector hat kein Zertifikat gesendet");
    // Read before the checks, so that their failures can show which certificate the collector
    // presented.
    const std::string serverCN = commonName(leaf.get());
    if (auto why = verifyLeaf(leaf.get(), SSL_get_peer_cert_chain(ssl.get()), *roots)) {
        return failure("Collector-Zertifikat wird von der CA nicht bestätigt: " + *why, serverCN);
    }
    // An empty name means that a valid chain is enough.
    const std::string peer = requiredPeerName(req);
    if (!peer.empty() && !carriesName(leaf.get(), peer)) {
        return failure(fmt::format("Peer-Name stimmt nicht (erwartet „{}“)", peer), serverCN);
    }
    return {.Ok = true, .ServerCN = serverCN};
}

}  // namespace tamrel::hostadmin
