#pragma once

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
    // How long a keep-alive connection may wait for its next request.
    std::chrono::seconds idleTimeout{120};
    HttpLimits limits;
    unsigned ioThreads = 0;  // 0: one per processor
};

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
