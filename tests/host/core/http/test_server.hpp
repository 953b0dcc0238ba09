#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "core/http/server.hpp"

namespace tamrel::test {

using namespace std::chrono_literals;

// A server over a router the test fills in before starting it.
class TestServer {
  public:
    explicit TestServer(http::ServerOptions options = {}) : options_(std::move(options)) {
        options_.port = "0";
        if (options_.host.empty()) options_.host = "127.0.0.1";
        router.handle(http::Method::get, "/health",
                      [](http::Context& ctx) { ctx.envelope(200, "ok", nullptr, "OK"); });
    }
    ~TestServer() {
        server_.reset();
        if (serving_.joinable()) serving_.join();
    }

    testing::AssertionResult start() {
        server_.emplace(router, options_);
        if (auto bound = server_->bind(); !bound) {
            return testing::AssertionFailure() << bound.error().text();
        }
        serving_ = std::thread([this] { (void)server_->serve(); });
        return testing::AssertionSuccess();
    }

    http::Server& server() { return *server_; }
    int port() const { return server_->boundPort(); }
    std::string url(std::string_view path = "") const {
        return fmt::format("http://127.0.0.1:{}{}", port(), path);
    }

    http::Router router;

  private:
    http::ServerOptions options_;
    std::optional<http::Server> server_;
    std::thread serving_;
};

// A raw connection for what a well-behaved client would never send.
class RawClient {
  public:
    explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    // From the IPv6 address `from` to the IPv6 address `to`, both the sandbox's own.
    RawClient(int port, const char* from, const char* to)
        : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in6 source{}, target{};
        source.sin6_family = target.sin6_family = AF_INET6;
        target.sin6_port = htons(static_cast<uint16_t>(port));
        connected_ =
            ::inet_pton(AF_INET6, from, &source.sin6_addr) == 1 &&
            ::inet_pton(AF_INET6, to, &target.sin6_addr) == 1 &&
            ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    }
    // From the loopback address `from` (127.0.0.2 and up) to 127.0.0.1.
    RawClient(int port, const char* from) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in source{}, target{};
        source.sin_family = target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
            ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&source), sizeof(source)) == 0 &&
            ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    }
    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Everything the server sends until it closes the connection or `limit` passes.
    std::string readUntilClosed(std::chrono::milliseconds limit = 30s) {
        return readUntil({}, limit);
    }
    // Reads until `marker` has arrived (with an empty marker: until the server closes), or
    // `limit` passes; returns all received so far.
    const std::string& readUntil(std::string_view marker, std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while ((marker.empty() || received_.find(marker) == std::string::npos) && !closed_ &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_.get(), buf, sizeof(buf), 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buf, static_cast<size_t>(n));
        }
        return received_;
    }
    bool closedByServer() const { return closed_; }
    // Whether the server has closed the connection by now, without waiting.
    bool closedNow() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (!closed_ && ::poll(&p, 1, 0) > 0) readUntil({}, 1ms);
        return closed_;
    }
    void close() { fd_.reset(); }

  private:
    fs::UniqueFd fd_;
    std::string received_;
    bool connected_ = false;
    bool closed_ = false;
};

}  // namespace tamrel::test
