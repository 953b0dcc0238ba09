/*
 * Builds a tree of path segments per method and answers requests from it. handle() walks or
 * extends the tree and stores the handler already wrapped in its middleware, so serve() only has
 * to find the node and call it. When nothing matches, serve() tries the path with its trailing
 * slash toggled and redirects, or falls back to the 404 chain. Matching takes no lock, so routes
 * have to be registered before requests are served from other threads.
 */
#include "core/http/router.hpp"

#include <cctype>
#include <stdexcept>

namespace tamrel::http {

// A node stands for the path up to one segment. An empty handler means that no route ends here,
// though longer ones may pass through.
struct Router::Node {
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> fixed;
    std::unique_ptr<Node> param;
    std::string paramName;
    Handler handler;
    // The route's own middleware (its group's, within the global): a redirect to the route
    // passes it too, so a request that may not reach the route learns nothing of it.
    std::vector<Middleware> guard;
    bool quick = false;

    Node* fixedChild(std::string_view segment) const {
        for (const auto& [name, child] : fixed) {
            if (name == segment) return child.get();
        }
        return nullptr;
    }
};

namespace {

using Params = std::vector<std::pair<std::string_view, std::string_view>>;

// Cuts the first segment off `path` (which starts after a "/"); "" when the path is used up.
std::string_view nextSegment(std::string_view& rest, bool& more) {
    // "a/b" yields "a" and leaves "b" with more true. "b/" yields "b" and leaves "" with more
    // still true, so a trailing slash counts as one more, empty segment and makes a different
    // route.
    size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    more = slash != std::string_view::npos;
    rest = more ? rest.substr(slash + 1) : std::string_view();
    return segment;
}

// Depth-first with backtracking. With routes "/ssl/list" and "/ssl/:domain/cert", the path
// "/ssl/list/cert" first enters "list", fails there, then matches with domain = "list". The end is
// told by `more`, not by an empty rest, which may still be an empty segment.
const Router::Node* matchFrom(const Router::Node* node, std::string_view rest, bool more,
                              Params& params) {
    if (!more) return node->handler ? node : nullptr;
    bool deeper = false;
    std::string_view tail = rest;
    std::string_view segment = nextSegment(tail, deeper);
    if (const Router::Node* child = node->fixedChild(segment)) {
        if (const Router::Node* n = matchFrom(child, tail, deeper, params)) return n;
    }
    // A parameter never takes an empty segment, so "/ssl/" does not match "/ssl/:domain".
    if (node->param && !segment.empty()) {
        // Both views are borrowed, the name from the node and the value from the path, so the
        // path's text must outlive params.
        params.emplace_back(node->paramName, segment);
        if (const Router::Node* n = matchFrom(node->param.get(), tail, deeper, params)) return n;
        // Undoes this branch's binding, so that a failed attempt leaves nothing behind for the
        // caller's other branches.
        params.pop_back();
    }
    return nullptr;
}

// A path or query as it goes into a Location header: bytes outside `keep` are percent-encoded,
// so no request can smuggle a line break into the answer's headers.
std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and the shifts below index hex.
    for (unsigned char c : text) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xf]);
        }
    }
    return out;
}

void answerNotFound(Context& ctx) {
    ctx.text(404, "text/plain", "404 page not found");
}

}  // namespace

Router::Router() : notFound_(answerNotFound) {
    for (auto& root : roots_) root = std::make_unique<Node>();
}
Router::~Router() = default;

void Router::use(Middleware middleware) {
    global_.push_back(std::move(middleware));
    // Rebuilt from the bare answer; wrapping the current notFound_ again would run the earlier
    // middleware twice.
    notFound_ = compose(answerNotFound, {});
}

// Wraps from the inside out, hence the reverse loops: global A, B and group C run as A, B, C,
// handler.
Handler Router::compose(Handler handler, std::span<const Middleware> inner) const {
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
        handler = [mw = *it, next = std::move(handler)](Context& ctx) { mw(ctx, next); };
    }
    for (auto it = global_.rbegin(); it != global_.rend(); ++it) {
        handler = [mw = *it, next = std::move(handler)](Context& ctx) { mw(ctx, next); };
    }
    return handler;
}

void Router::handle(Method method, std::string_view path, Handler handler,
                    std::span<const Middleware> groupMiddleware, Cost cost) {
    if (path.empty() || path.front() != '/') {
        throw std::invalid_argument("route path must start with /: " + std::string(path));
    }
    Node* node = roots_[static_cast<size_t>(method)].get();
    std::string_view rest = path.substr(1);
    // Runs at least once, so "/" is stored as an empty fixed segment below the root. match()
    // starts with more true to find it there.
    for (bool more = true; more;) {
        std::string_view segment = nextSegment(rest, more);
        if (!segment.empty() && segment.front() == ':') {
            std::string_view name = segment.substr(1);
            // A node has a single parameter child, so routes sharing this place must agree on its
            // name.
            if (!node->param) {
                node->param = std::make_unique<Node>();
                node->paramName = name;
            } else if (node->paramName != name) {
                throw std::invalid_argument("conflicting parameter names in route " +
                                            std::string(path));
            }
            node = node->param.get();
        } else if (Node* child = node->fixedChild(segment)) {
            node = child;
        } else {
            node->fixed.emplace_back(std::string(segment), std::make_unique<Node>());
            node = node->fixed.back().second.get();
        }
    }
    Handler& slot = node->handler;
    if (slot) {
        throw std::invalid_argument("route registered twice: " + std::string(methodName(method)) +
                                    " " + std::string(path));
    }
    // Composed now, with the global middleware known so far; a later use() does not reach this
    // route.
    slot = compose(std::move(handler), groupMiddleware);
    node->guard.assign(groupMiddleware.begin(), groupMiddleware.end());
    node->quick = cost == Cost::quick;
    routes_.push_back({method, std::string(path)});
}

const Router::Node* Router::match(Method method, std::string_view path, Params& params) const {
    if (path.empty() || path.front() != '/') return nullptr;
    return matchFrom(roots_[static_cast<size_t>(method)].get(), path.substr(1), true, params);
}

// False also for a path that would be redirected or answered with 404.
bool Router::quick(Method method, std::string_view path) const {
    Params params;
    const Node* route = match(method, path, params);
    return route != nullptr && route->quick;
}

void Router::serve(Context& ctx) const {
    Params params;
    std::string_view path = ctx.path();
    if (const Node* route = match(ctx.method(), path, params)) {
        for (const auto& [name, value] : params) ctx.addParam(name, value);
        route->handler(ctx);
        return;
    }

    // The same path with or without its trailing slash: redirect there, outside the middleware.
    if (path.size() > 1) {
        // "/ssl/list/" becomes "/ssl/list" and the reverse; "/" alone has no counterpart.
        std::string other(path);
        if (other.back() == '/') {
            other.pop_back();
        } else {
            other.push_back('/');
        }
        params.clear();
        if (const Node* route = match(ctx.method(), other, params)) {
            // `other` may be captured by reference because the redirect is called before it goes
            // out of scope.
            Handler redirect = [&other](Context& ctx) {
                std::string location = percentEncode(other, "/-._~:@!$'()*+,;=");
                if (!ctx.rawQuery().empty()) {
                    // "%" is kept here, since the raw query still carries its own escapes; in the
                    // path it becomes %25.
                    location += "?" + percentEncode(ctx.rawQuery(), "/-._~:@!$'()*+,;=?&%");
                }
                ctx.setHeader("Location", location);
                // 307 makes the client repeat the same method and body, which 301 does not
                // guarantee.
                ctx.text(ctx.method() == Method::get ? 301 : 307, "text/plain", "");
            };
            for (auto it = route->guard.rbegin(); it != route->guard.rend(); ++it) {
                redirect = [mw = *it, next = std::move(redirect)](Context& ctx) { mw(ctx, next); };
            }
            redirect(ctx);
            return;
        }
    }
    notFound_(ctx);
}

}  // namespace tamrel::http
