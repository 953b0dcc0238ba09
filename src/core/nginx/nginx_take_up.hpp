#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "core/txn/service_change.hpp"

namespace tamrel {

// nginx's test as the check of a change: the stock vhost directory's missing log directories
// made, then "nginx -t". A refusal carries "nginx -t: <exit status>: <nginx's messages>" and
// nginx's words.
ServiceStep nginxTestCheck();

// The reload policies by which nginx alone takes up a change nginx's test accepted (Apache is
// left alone); a failed reload refuses the change.
// "systemctl reload nginx", whatever the configured reload command.
ServiceStep nginxUnitReload();
// The configured reload command (NGINX_RELOAD_CMD), run as nginxReload runs it.
ServiceStep nginxCommandReload(std::string_view command);

// Takes up nginx files that were changed or removed before the call, outside any capture:
// nginx's test, then `reloads` in turn. No lock is taken and nothing is captured, so a refusal
// (step check or reload, with the failing step's error) puts nothing back.
std::expected<ChangeMade, ServiceRefusal> takeUpNginxFiles(std::vector<ServiceStep> reloads);

}  // namespace tamrel
