#pragma once

namespace tamrel::startup {

// Raises the old default request-body limit "client_max_body_size 512m;" of the enabled vhosts
// to 2048m (any other value stays), then tests and reloads nginx, which may be stopped. A refused
// test puts every raised vhost back, so nginx is never left a configuration its test refuses.
void bumpLegacyNginxBodySize();

}  // namespace tamrel::startup
