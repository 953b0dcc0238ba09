#pragma once

#include "core/nginx/nginx_conf_lock.hpp"

namespace tamrel::sitetools {

// The start-up step: takes the stock gzip line over from nginx.conf and, on a host without a
// globals file, seeds one that compresses the common text types, tests nginx and reloads it. A
// seed that nginx refuses is removed again, so a host whose configuration already fails its test
// is left as it was. A second start finds nothing to take over and a globals file in place, and
// writes, tests and reloads nothing. Failures are logged, never returned.
void EnsureNginxCompression();

}  // namespace tamrel::sitetools
