#include "agent/core_routes.hpp"

#include "core/version.hpp"

namespace tamrel {

void healthAnswer(http::Context& ctx) {
    ctx.envelope(200, Json{{"status", "ok"}, {"version", agentVersion}}, nullptr, "OK");
}

void versionAnswer(http::Context& ctx) {
    ctx.envelope(200, Json{{"version", agentVersion}}, nullptr, "OK");
}

}  // namespace tamrel
