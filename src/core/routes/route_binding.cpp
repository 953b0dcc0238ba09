/*
 * Answers unbuilt routes with one fixed 501; the operation's name does not reach the answer.
 */
#include "core/routes/route_binding.hpp"

#include "core/http/context.hpp"

namespace tamrel {

http::Handler pending(std::string_view) {
    return [](http::Context& ctx) {
        ctx.envelope(501, nullptr, "not_implemented", "Not implemented yet");
    };
}

}  // namespace tamrel
