#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/nginx/nginx_conf_lock.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "sitetools/webconf/directive_takeover.hpp"

namespace tamrel::sitetools {

// The files the server-wide nginx settings live in, the lock their writers hold, and the step
// that takes stock directives over from nginx.conf (it edits the host's nginx.conf, so a test
// puts a stand-in in its place).
struct WebConfigFiles {
    std::string mainConf = nginx::mainConf();
    std::string globalsConf = nginx::globalsConf();
    std::string lockFile = nginx::confLockPath;
    std::function<void(const nginx::ConfLock&, const std::vector<std::string>&)> takeOver =
        takeOverNginxDirectives;
};

}  // namespace tamrel::sitetools
