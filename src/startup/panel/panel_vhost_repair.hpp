#pragma once

#include <string>
#include <string_view>

namespace tamrel::startup {

// Rewrites the panel vhost as `updated` for a start-up repair, through nginx's test while nginx
// may be stopped. A failed write is logged as "<repair>: write failed" and a refused test as
// `refused` with nginx's words; either leaves the vhost as it was. Returns whether the vhost now
// holds `updated` because this call wrote it.
bool repairPanelVhost(const std::string& updated, std::string_view repair,
                      std::string_view refused);

}  // namespace tamrel::startup
