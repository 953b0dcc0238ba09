#pragma once

#include <functional>
#include <stop_token>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::roles {

// Installs, in one package run, the packages of the roles that SERVER_ROLES in the agent's
// environment file names (not the configuration's default) and that dpkg does not list as
// installed. After a successful run it sets up ProFTPD's TLS module and ModSecurity again, and on
// a web server runs `webRefresh` (the start-up's nginx log format and tuning, which had nothing to
// work on while nginx was missing). `stop` ends a running package command.
void EnsureRolePackages(const Config& cfg, const std::function<void()>& webRefresh,
                        std::stop_token stop = {});

// On a web server (`roles` names web or standalone): installs wp-cli and Composer where their
// files are missing, and the packages of the commands sites use (htpasswd, convert, setquota,
// fail2ban-client, sshpass) that are not on the search path, one package run each. `stop` ends
// a running download, installer or package command.
void EnsureExternalTools(const Config& cfg, std::string_view roles, std::stop_token stop = {});

}  // namespace tamrel::roles
