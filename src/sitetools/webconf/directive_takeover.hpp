#pragma once

#include <string>
#include <vector>

#include "core/nginx/nginx_conf_lock.hpp"

namespace tamrel::sitetools {

// Takes the directives `names` over from Debian's stock /etc/nginx/nginx.conf, so that each is
// set only in the globals file: every active line of each is commented out
// (commentOutStockDirectives), the text is written aside and renamed over nginx.conf (0644), and
// "nginx -t" judges it; a refused text is put back as it was read. Nothing is reloaded: the
// change takes effect at the next reload. With no active line to take over nothing is written
// or tested, so the step can run at every start. Failures are logged, never returned. The caller
// holds the nginx.conf lock, which `lock` stands for.
void takeOverNginxDirectives(const NginxConfLock& lock, const std::vector<std::string>& names);

}  // namespace tamrel::sitetools
