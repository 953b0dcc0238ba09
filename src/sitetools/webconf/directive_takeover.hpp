#pragma once

#include <string>
#include <vector>

#include "core/nginx/nginx_conf_lock.hpp"

namespace tamrel::sitetools {

// Takes the directives `names` over from Debian's stock nginx.conf, so that each is set only in
// the globals file: every active line of each is commented out (commentOutStockDirectives) in
// an nginx.conf change (nginx::applyConfChange), which "nginx -t" judges and which puts a refused
// text back as it was read. Nothing is reloaded: the
// change takes effect at the next reload. With no active line to take over nothing is written
// or tested, so the step can run at every start. Failures are logged, never returned. The caller
// holds the nginx.conf lock, which `lock` stands for.
void takeOverNginxDirectives(const nginx::ConfLock& lock, const std::vector<std::string>& names);

}  // namespace tamrel::sitetools
