#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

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
    std::chrono::seconds readTimeout{30};
    std::chrono::seconds idleTimeout{120};
};

// The HTTP(S) server in front of the router. Every connection runs on a thread of its own, so
// slow handlers and idle keep-alive connections never starve others.
class Server {
  public:
    Server(const Router& router, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listening socket. Fails when the certificate cannot be loaded, the port is not a
    // number or the address cannot be bound.
    Result<void> bind();

    // Serves until shutdown() closes the listener; an error means the listener failed.
    Result<void> serve();

    // Stops accepting, then waits until no request is in progress or the deadline passes.
    // Idle keep-alive connections do not hold it up.
    Result<void> shutdown(std::chrono::steady_clock::time_point deadline);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamrel::http
