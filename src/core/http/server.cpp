#include "core/http/server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <httplib.h>

namespace tamrel::http {

namespace {

// Requests in progress: counted from the moment a handler is entered until the answer has been
// written (or the connection ended), so the graceful stop waits for exactly those.
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;

    void begin() {
        std::lock_guard lock(mutex);
        ++count;
    }
    void end() {
        std::lock_guard lock(mutex);
        if (--count == 0) idle.notify_all();
    }
};

// The real method of a body-carrying request that travels the streaming path under "POST";
// set and taken on the one thread that serves the connection.
thread_local std::string methodWithBody;

// The request a connection thread is working on; a thread serves one connection at a time.
thread_local InFlight* requestOpenOn = nullptr;

void beginRequest(InFlight& inFlight) {
    if (requestOpenOn != nullptr) return;
    inFlight.begin();
    requestOpenOn = &inFlight;
}

void endRequest() {
    if (requestOpenOn == nullptr) return;
    InFlight* inFlight = requestOpenOn;
    requestOpenOn = nullptr;
    inFlight->end();
}

class ThreadPerConnection : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override {
        std::thread([fn = std::move(fn)] {
            fn();
            endRequest();
        }).detach();
    }
    // Connections are not joined: idle keep-alive connections end with the process.
    void shutdown() override {}
};

std::string_view trimTrailing(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

class HttplibSource : public RequestSource {
  public:
    HttplibSource(const httplib::Request& req, const httplib::ContentReader* reader)
        : req_(req), reader_(reader) {}

    std::string_view header(std::string_view name) const override {
        auto it = req_.headers.find(std::string(name));
        return it == req_.headers.end() ? std::string_view() : trimTrailing(it->second);
    }

    std::optional<std::string_view> query(std::string_view name) const override {
        auto it = req_.params.find(std::string(name));
        if (it == req_.params.end()) return std::nullopt;
        return std::string_view(it->second);
    }

    std::string_view rawQuery() const override {
        std::string_view target = req_.target;
        size_t q = target.find('?');
        return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    }

    // The dual-stack listener sees IPv4 peers as "::ffff:a.b.c.d"; they are reported as IPv4.
    std::string_view peerAddress() const override {
        std::string_view addr = req_.remote_addr;
        if (addr.starts_with("::ffff:") && addr.find('.') != std::string_view::npos) {
            addr.remove_prefix(7);
        }
        return addr;
    }

    bool readBody(const std::function<bool(std::string_view)>& sink) override {
        if (reader_ == nullptr) return true;
        const httplib::ContentReader* reader = std::exchange(reader_, nullptr);
        return (*reader)([&](const char* data, size_t size) { return sink({data, size}); });
    }

  private:
    const httplib::Request& req_;
    const httplib::ContentReader* reader_;
};

bool carriesBody(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    std::string_view length = req.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

Result<int> parsePort(std::string_view text) {
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 ||
        port > 65535) {
        return failf("invalid port {:?}", std::string(text));
    }
    return port;
}

void listenerSocketOptions(socket_t sock) {
    int yes = 1;
    // Address reuse only: a second agent must fail to bind rather than share the port.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    int domain = 0;
    socklen_t len = sizeof(domain);
    if (getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET6) {
        int no = 0;
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
    }
}

}  // namespace

struct Server::Impl {
    const Router& router;
    ServerOptions options;
    std::unique_ptr<httplib::Server> server;
    InFlight inFlight;
    std::atomic<bool> serving{false};

    void dispatch(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader* reader) {
        beginRequest(inFlight);
        try {
            HttplibSource source(req, reader);
            auto method = parseMethod(req.method);
            if (!method) {
                res.status = 404;
                res.set_content("404 page not found", "text/plain");
                return;
            }
            Context ctx(*method, req.path, source);
            router.serve(ctx);
            ctx.drainBody();
            res.status = ctx.status();
            for (const auto& [name, value] : ctx.responseHeaders()) res.set_header(name, value);
            if (!ctx.contentType().empty()) {
                res.set_content(ctx.responseBody(), ctx.contentType().c_str());
            }
        } catch (...) {
            res.status = 500;
            res.body.clear();
        }
    }
};

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() = default;

Result<void> Server::bind() {
    auto port = parsePort(impl_->options.port);
    if (!port) return wrap("listen", port.error());

    if (impl_->options.tls) {
        auto tls = std::make_unique<httplib::SSLServer>(impl_->options.tls->certPath.c_str(),
                                                        impl_->options.tls->keyPath.c_str());
        if (!tls->is_valid()) {
            return failf("load TLS certificate {} and key {}: unusable",
                         impl_->options.tls->certPath, impl_->options.tls->keyPath);
        }
        impl_->server = std::move(tls);
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }

    httplib::Server& svr = *impl_->server;
    Impl* impl = impl_.get();
    svr.new_task_queue = [] { return new ThreadPerConnection(); };
    svr.set_socket_options(listenerSocketOptions);
    svr.set_tcp_nodelay(true);
    // Many requests per connection: a new TLS handshake per handful of requests would dominate.
    svr.set_keep_alive_max_count(1000000);
    svr.set_keep_alive_timeout(impl_->options.idleTimeout.count());
    svr.set_read_timeout(impl_->options.readTimeout.count());
    // Long downloads and slow clients are never cut by the server.
    svr.set_write_timeout(24 * 3600);
    svr.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.body.clear();
        });
    // Answers that carry the answer after the write: the request stops counting as in progress.
    svr.set_logger([](const httplib::Request&, const httplib::Response&) { endRequest(); });
    // Requests without a body are answered before the server would read one; requests with a
    // body go to the streaming handlers below, which leave reading it to the route.
    svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        methodWithBody.clear();
        if (!carriesBody(req)) {
            impl->dispatch(req, res, nullptr);
            return httplib::Server::HandlerResponse::Handled;
        }
        // The server reads bodies only for the methods that usually carry one. A GET with a body
        // (some routes take one) goes the streaming way under a borrowed method, so its body is
        // read by the route and never left on the connection for the next request to trip on.
        if (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" &&
            req.method != "DELETE") {
            methodWithBody = req.method;
            const_cast<httplib::Request&>(req).method = "POST";
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto streaming = [impl](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) {
        if (!methodWithBody.empty()) {
            const_cast<httplib::Request&>(req).method = std::exchange(methodWithBody, {});
        }
        impl->dispatch(req, res, &reader);
    };
    svr.Post(".*", streaming);
    svr.Put(".*", streaming);
    svr.Patch(".*", streaming);
    svr.Delete(".*", streaming);

    const std::string& host = impl_->options.host;
    bool bound = host.empty() ? svr.bind_to_port("::", *port) || svr.bind_to_port("0.0.0.0", *port)
                              : svr.bind_to_port(host, *port);
    if (!bound) {
        int err = errno;
        return failf("listen tcp {}:{}: {}", host, *port, std::strerror(err));
    }
    return {};
}

Result<void> Server::serve() {
    impl_->serving = true;
    bool ok = impl_->server->listen_after_bind();
    if (!ok) return fail("accept on the listening socket failed");
    return {};
}

Result<void> Server::shutdown(std::chrono::steady_clock::time_point deadline) {
    httplib::Server& svr = *impl_->server;
    // The listener may still be on its way into its accept loop.
    while (impl_->serving && !svr.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    svr.stop();
    std::unique_lock lock(impl_->inFlight.mutex);
    if (!impl_->inFlight.idle.wait_until(lock, deadline,
                                         [&] { return impl_->inFlight.count == 0; })) {
        return fail("context deadline exceeded");
    }
    return {};
}

}  // namespace tamrel::http
