#pragma once

namespace tamrel::startup {

// Raises the old default request-body limit "client_max_body_size 512m;" of the enabled vhosts
// to 2048m (any other value stays), then tests and reloads nginx. A failed test only skips the
// reload: the raised value cannot be what nginx refuses.
void bumpLegacyNginxBodySize();

}  // namespace tamrel::startup
