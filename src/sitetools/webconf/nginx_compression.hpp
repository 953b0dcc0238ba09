#pragma once

#include "core/nginx/nginx_conf_lock.hpp"

namespace tamrel::sitetools {

// Writes the seed globals file (seedGlobalsText, 0644) when /etc/nginx/nginx.conf exists and no
// globals file does; true when it wrote it. A failed write is logged and gives false. The caller
// holds the nginx.conf lock.
bool seedNginxCompression(const NginxConfLock& lock);

// The start-up step: takes the stock gzip line over from nginx.conf and, on a host without a
// globals file, seeds one that compresses the common text types, tests nginx and reloads it. A
// seed that nginx refuses is removed again, so a host whose configuration already fails its test
// is left as it was. A second start finds nothing to take over and a globals file in place, and
// writes, tests and reloads nothing. Failures are logged, never returned.
void EnsureNginxCompression();

}  // namespace tamrel::sitetools
