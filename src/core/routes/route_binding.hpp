#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "core/http/router.hpp"

// The one way a route is bound: `on(object, &Type::Method)` for a method of a handler object,
// `on(Function, arguments…)` for a plain function given the context first,
// `pending("Type::Method")` for a route whose operation is not built yet. Handler types keep the
// names the panel's API documents them by; a type whose methods several subsystems answer is
// declared by each of those subsystems in its own namespace, with the methods it answers.

namespace tamrel {

// Calls `method` of the one shared `handler` object.
template <class H>
http::Handler on(std::shared_ptr<const H> handler, void (H::*method)(http::Context&) const) {
    return
        [handler = std::move(handler), method](http::Context& ctx) { ((*handler).*method)(ctx); };
}

// Calls `function(ctx, bound…)`, the bound values kept for the life of the route.
template <class... Bound>
http::Handler on(void (*function)(http::Context&, Bound...), std::decay_t<Bound>... bound) {
    return
        [function, ... bound = std::move(bound)](http::Context& ctx) { function(ctx, bound...); };
}

// The answer of a route whose operation is not built yet: 501 with the common envelope.
// `operation` names the handler method that will answer the route.
http::Handler pending(std::string_view operation);

}  // namespace tamrel
