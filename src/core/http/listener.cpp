// The listening socket: binding, accepting, the connection caps, and what happens when the
// process runs out of descriptors.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "core/http/connection.hpp"
#include "core/http/peer_address.hpp"
#include "core/http/server_state.hpp"
#include "core/http/tls_setup.hpp"
#include "core/http/tls_stream.hpp"

namespace tamrel::http {

namespace {

Result<int> parsePort(std::string_view text) {
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 ||
        port > 65535) {
        return failf("invalid port {:?}", std::string(text));
    }
    return port;
}

}  // namespace

void Server::Impl::accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [this](error_code ec) {
        if (ec || stopping || !acceptor.is_open()) return;
        acceptQueued();
    });
}

// Takes every connection waiting in the backlog, then waits for the next. The loop must run
// until the backlog is empty: the listener only signals connections that arrive after that.
void Server::Impl::acceptQueued() {
    constexpr int batch = 64;
    for (int i = 0; i < batch; ++i) {
        if (stopping || !acceptor.is_open()) return;
        int fd =
            ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            serveAccepted(fd);
            continue;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return accept();
        if (err == EMFILE || err == ENFILE) {
            // The kernel says so before it looks at the backlog, which may well be empty.
            if (!acceptWithReserve()) return accept();
            continue;
        }
        if (err == ECONNABORTED || err == EPROTO || err == EINTR) continue;
        // Out of memory or buffers: try again shortly rather than spin.
        retryTimer.expires_after(std::chrono::milliseconds(50));
        retryTimer.async_wait([this](error_code ec) {
            if (!ec) acceptQueued();
        });
        return;
    }
    // More may wait: go on after the connections' own work on this thread.
    asio::post(acceptor.get_executor(), [this] { acceptQueued(); });
}

bool Server::Impl::acceptWithReserve() {
    if (reserveFd >= 0) ::close(reserveFd);
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (reserveFd >= 0) {
        // Descriptors were freed meanwhile: this one is served like any other.
        serveAccepted(fd);
    } else {
        ::close(fd);
        reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return true;
}

void Server::Impl::serveAccepted(int fd) {
    error_code ec;
    tcp::socket socket(nextLoop());
    socket.assign(acceptor.local_endpoint(ec).protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string countKey = connectionCountKey(peer.address());
    if (!admit(countKey)) return;
    std::string address = peerAddressText(peer.address());
    auto loop = socket.get_executor();
    std::shared_ptr<Session> session;
    if (tls) {
        session = std::make_shared<Connection<TlsStream>>(
            *this, std::move(address), std::move(countKey), std::move(socket), *tls);
    } else {
        session = std::make_shared<Connection<beast::tcp_stream>>(
            *this, std::move(address), std::move(countKey), std::move(socket));
    }
    // Everything the connection does happens on its own loop's thread, from the start.
    asio::post(loop, [session = std::move(session)] { session->start(); });
}

Result<void> Server::bind() {
    auto port = parsePort(impl_->options.port);
    if (!port) return wrap("listen", port.error());

    if (const auto& files = impl_->options.tls) {
        auto ctx = serverTlsContext(*files);
        if (!ctx) return std::unexpected(ctx.error());
        impl_->tls.emplace(ctx->release());
    }

    const std::string& host = impl_->options.host;
    auto listenOn = [&](const asio::ip::address& address) -> error_code {
        error_code ec;
        tcp::acceptor& acceptor = impl_->acceptor;
        tcp::endpoint endpoint(address, static_cast<unsigned short>(*port));
        if (acceptor.is_open()) acceptor.close(ec);
        acceptor.open(endpoint.protocol(), ec);
        if (ec) return ec;
        // Address reuse only: a second agent must fail to bind rather than share the port.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
        acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acceptor.native_non_blocking(true, ec);
        if (ec) {
            error_code ignored;
            acceptor.close(ignored);
        }
        return ec;
    };
    error_code ec;
    if (host.empty()) {
        ec = listenOn(asio::ip::address_v6::any());
        if (ec) ec = listenOn(asio::ip::address_v4::any());
    } else {
        tcp::resolver resolver(*impl_->loops.front());
        auto results = resolver.resolve(host, std::to_string(*port), ec);
        if (!ec) {
            for (const auto& entry : results) {
                ec = listenOn(entry.endpoint().address());
                if (!ec) break;
            }
        }
    }
    if (ec) return failf("listen tcp {}:{}: {}", host, *port, ec.message());
    impl_->reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return {};
}

int Server::boundPort() const {
    error_code ec;
    auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

}  // namespace tamrel::http
