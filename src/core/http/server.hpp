#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/http/router.hpp"

namespace tamrel::http {

struct TlsFiles {
    std::string certPath;
    std::string keyPath;
};

struct ServerOptions {
    std::string host;  // empty: every address, IPv6 and IPv4
    std::string port;
    std::optional<TlsFiles> tls;  // plain HTTP without
    // From the connection's start (or a keep-alive request's first byte) to the end of its
    // headers, in all: a client sending a byte now and then is cut off all the same.
    std::chrono::seconds headerTimeout{30};
    // A stranger's request (one that shows no token, on a connection that has shown none and is
    // not from the trusted source) has this long in all: from the connection's start (its TLS
    // handshake included) or the request's first byte to the end of its body, and again for
    // each answer written to it. A stranger holds a place and a worker for a few seconds only.
    std::chrono::seconds strangerTimeout{5};
    // A request body must keep up this rate on average, after a grace period from its first
    // byte; a body trickling in slower is cut.
    std::size_t bodyMinBytesPerSecond = 16 * 1024;
    std::chrono::seconds bodyGrace{10};
    // How long a keep-alive connection may wait for its next request.
    std::chrono::seconds idleTimeout{120};
    HttpLimits limits;
    unsigned ioThreads = 0;  // 0: one per processor
    // The panel's address or prefix: its connections are never refused for other clients'.
    std::string trustedSource;
    // The API token. A request that shows it is the panel's before any handler runs: it gets a
    // worker strangers cannot take, and only its unread body is read and dropped to keep the
    // connection. Empty: every request is a stranger's.
    std::string token;
    // The account of the web server in front of the agent (nginx's workers): its connections
    // from this host may name the client they forward for (Context::fromLocalProxy).
    std::optional<uid_t> localProxyUid;
    // A socket reservePort bound to host and port: the server listens on it and owns it from
    // bind() on. -1: bind() binds host and port itself.
    int reservedFd = -1;
};

// Binds a socket to host and port (an empty host: every address, IPv6 and IPv4) without
// listening, for ServerOptions::reservedFd. Taken first thing in a start, it keeps the port from
// anything the start does before the server listens: an outgoing connection the kernel would
// give the port as its own, which then makes the bind fail now and then.
Result<int> reservePort(const std::string& host, const std::string& port);

// The HTTP(S) server in front of the router. A few threads move the bytes of every connection;
// route handlers run on a bounded pool of workers, so a slow handler never holds up another
// request and an idle connection costs no thread.
class Server {
  public:
    Server(const Router& router, ServerOptions options);
    // Stops serving at once; requests still running are cut.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listening socket. Fails when the certificate cannot be loaded, the port is not a
    // number or the address cannot be bound.
    Result<void> bind();

    // The port bound (useful when the options asked for port 0).
    int boundPort() const;

    // Serves until the server is destroyed; an error means the listener failed.
    Result<void> serve();

    // Stops accepting, closes idle connections, then waits until no request is in progress or
    // the deadline passes. Requests still running at the deadline get their stop token fired.
    Result<void> shutdown(std::chrono::steady_clock::time_point deadline);

    struct Impl;  // the event loop and its connections, known to server.cpp only

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrel::http
