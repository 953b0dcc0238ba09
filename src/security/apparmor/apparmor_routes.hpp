#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::security::apparmor {

// The AppArmor routes the agent core answers itself, each in a shape of its own (no envelope).

// GET /api/v1/apparmor/status: the AppArmorStatus record as the whole body.
void AppArmorStatusAnswer(http::Context& ctx);

// POST /api/v1/apparmor/mode {"mode": "complain"|"enforce"}: 200 {"mode": …}, 400 for any other
// mode or a body that does not bind, 500 {"error": …} when the switch failed.
void AppArmorModeAnswer(http::Context& ctx);

// GET /api/v1/apparmor/denials: {"data": the recorded denials, newest first}.
void AppArmorDenialsAnswer(http::Context& ctx);

}  // namespace tamrel::security::apparmor
