// The listening socket: binding, accepting, the connection caps, and what happens when the
// process runs out of descriptors.
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "core/http/connection.hpp"
#include "core/http/local_peer.hpp"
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
    tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) return;
    std::string address = peerAddressText(peer.address());
    auto loop = socket.get_executor();
    std::shared_ptr<Session> session;
    if (tls) {
        session = std::make_shared<Connection<TlsStream>>(*this, std::move(address),
                                                          std::move(socket), *tls);
    } else {
        session = std::make_shared<Connection<beast::tcp_stream>>(*this, std::move(address),
                                                                  std::move(socket));
    }
    session->countKey = connectionCountKey(peer.address());
    session->trusted = trustedSource.contains(peer.address());
    // Every process of this host shares its addresses: a client on this host is counted by its
    // account too, so that one account's connections never keep out nginx's or a panel's.
    if (std::optional<uid_t> owner = localPeerOwner(peer, local)) {
        session->countKey += fmt::format(" uid {}", *owner);
        session->fromLocalProxy = owner == options.localProxyUid;
    }
    if (!admit(*session)) return;
    // Everything the connection does happens on its own loop's thread, from the start.
    asio::post(loop, [session = std::move(session)] { session->start(); });
}

void Server::Impl::scheduleTrim() {
    if (ended || trimPending.exchange(true)) return;
    asio::post(acceptor.get_executor(), [this] {
        trimTimer.expires_after(std::chrono::seconds(1));
        trimTimer.async_wait([this](error_code ec) {
            trimPending = false;
            if (!ec) ::malloc_trim(0);
        });
    });
}

namespace {

// Opens `acceptor` bound to host:port, not listening yet. An empty host is every address, IPv6
// and IPv4 on one socket.
error_code bindTo(tcp::acceptor& acceptor, const std::string& host, int port) {
    auto bindOn = [&](const asio::ip::address& address) -> error_code {
        error_code ec;
        tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
        if (acceptor.is_open()) acceptor.close(ec);
        acceptor.open(endpoint.protocol(), ec);
        if (ec) return ec;
        // Programs the agent starts must not hold the port: the next start could not bind it.
        ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
        // Address reuse only: a second agent must fail to bind rather than share the port.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
        acceptor.bind(endpoint, ec);
        if (ec) {
            error_code ignored;
            acceptor.close(ignored);
        }
        return ec;
    };
    error_code ec;
    if (host.empty()) {
        // IPv4 alone only where the host has no IPv6: any other failure (the port in use) is
        // the answer, not a reason to listen on less.
        ec = bindOn(asio::ip::address_v6::any());
        if (ec == asio::error::address_family_not_supported ||
            ec == boost::system::errc::address_not_available) {
            ec = bindOn(asio::ip::address_v4::any());
        }
        return ec;
    }
    tcp::resolver resolver(acceptor.get_executor());
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return ec;
    for (const auto& entry : results) {
        ec = bindOn(entry.endpoint().address());
        if (!ec) break;
    }
    return ec;
}

}  // namespace

Result<int> reservePort(const std::string& host, const std::string& portText) {
    auto port = parsePort(portText);
    if (!port) return wrap("listen", port.error());
    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    if (error_code ec = bindTo(acceptor, host, *port)) {
        return failf("listen tcp {}:{}: {}", host, *port, ec.message());
    }
    return acceptor.release();
}

Result<void> Server::bind() {
    auto port = parsePort(impl_->options.port);
    if (!port) return wrap("listen", port.error());

    auto trusted = TrustedSource::parse(impl_->options.trustedSource);
    if (!trusted) return std::unexpected(trusted.error());
    impl_->trustedSource = *trusted;

    if (const auto& files = impl_->options.tls) {
        auto ctx = serverTlsContext(*files);
        if (!ctx) return std::unexpected(ctx.error());
        impl_->tls.emplace(ctx->release());
    }

    const std::string& host = impl_->options.host;
    tcp::acceptor& acceptor = impl_->acceptor;
    error_code ec;
    if (int fd = std::exchange(impl_->options.reservedFd, -1); fd >= 0) {
        sockaddr_storage bound{};
        socklen_t size = sizeof(bound);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) ::close(fd);
    } else {
        ec = bindTo(acceptor, host, *port);
    }
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.native_non_blocking(true, ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return failf("listen tcp {}:{}: {}", host, *port, ec.message());
    }
    impl_->reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return {};
}

int Server::boundPort() const {
    error_code ec;
    auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

}  // namespace tamrel::http
