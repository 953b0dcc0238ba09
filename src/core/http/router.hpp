#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/context.hpp"

namespace tamrel::http {

using Handler = std::function<void(Context&)>;
// A middleware runs around the rest of the chain: it calls `next` to go on, or answers itself.
using Middleware = std::function<void(Context&, const Handler& next)>;

// Routes requests by path segments: a fixed segment is tried before a parameter (":name") at the
// same place, so "/ssl/list" and "/ssl/:domain" live side by side. A path that differs from a
// route only by a trailing slash is redirected there, outside the global middleware but after
// the route's own (its token check); anything else that does not match answers the plain
// "404 page not found" through the global middleware.
class Router {
  public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Adds middleware around every route registered afterwards and around the 404 answer.
    void use(Middleware middleware);

    // What answering a route costs. A quick handler answers at once from the request line and
    // headers: it never blocks, reads no body and streams nothing, and so does every middleware
    // around it. The server runs it on the thread that read the request, sparing the hand-over
    // to a worker; every other handler runs on a worker.
    enum class Cost : std::uint8_t { mayBlock, quick };

    // Registers a route; `groupMiddleware` runs inside the global middleware.
    void handle(Method method, std::string_view path, Handler handler,
                std::span<const Middleware> groupMiddleware = {}, Cost cost = Cost::mayBlock);

    // Answers one request into `ctx`.
    void serve(Context& ctx) const;
    // Whether the route a request goes to was registered as quick.
    bool quick(Method method, std::string_view path) const;

    struct Route {
        Method method;
        std::string path;
    };
    // Every registered route in registration order.
    const std::vector<Route>& routes() const { return routes_; }

    struct Node;  // one path segment of the route tree

  private:
    const Node* match(Method method, std::string_view path,
                      std::vector<std::pair<std::string_view, std::string_view>>& params) const;
    Handler compose(Handler handler, std::span<const Middleware> inner) const;

    // One tree per method: parameter names only need to agree within one method's routes.
    std::array<std::unique_ptr<Node>, methodCount> roots_;
    std::vector<Middleware> global_;
    Handler notFound_;
    std::vector<Route> routes_;
};

// A path prefix with its own middleware, registering into a router.
class RouteGroup {
  public:
    RouteGroup(Router& router, std::string prefix, std::vector<Middleware> middleware = {})
        : router_(router), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}

    RouteGroup group(std::string_view prefix) const {
        return RouteGroup(router_, prefix_ + std::string(prefix), middleware_);
    }

    void get(std::string_view path, Handler h) { add(Method::get, path, std::move(h)); }
    void post(std::string_view path, Handler h) { add(Method::post, path, std::move(h)); }
    void put(std::string_view path, Handler h) { add(Method::put, path, std::move(h)); }
    void patch(std::string_view path, Handler h) { add(Method::patch, path, std::move(h)); }
    void del(std::string_view path, Handler h) { add(Method::del, path, std::move(h)); }
    // A GET answered at once, without blocking (see Router::Cost).
    void quickGet(std::string_view path, Handler h) {
        router_.handle(Method::get, prefix_ + std::string(path), std::move(h), middleware_,
                       Router::Cost::quick);
    }

  private:
    void add(Method method, std::string_view path, Handler handler) {
        router_.handle(method, prefix_ + std::string(path), std::move(handler), middleware_);
    }

    Router& router_;
    std::string prefix_;
    std::vector<Middleware> middleware_;
};

}  // namespace tamrel::http
