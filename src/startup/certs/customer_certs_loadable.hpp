#pragma once

#include <string>

namespace tamrel::startup {

// The customers' vhosts of nginx::sitesEnabledDir() (the "*.conf" files but the panel's):
// a certificate pair of which either file is missing is pointed at the snake-oil pair (both of
// its lines, since nginx refuses a certificate with another key). The swapped files are tested
// together and all put back when nginx refuses them; otherwise nginx is reloaded once. Without
// the snake-oil pair nothing is written.
void ensureCustomerCertsLoadable();

// `vhost` with those lines swapped (indentation kept); unchanged when every named file exists.
std::string withCustomerCertsLoadable(const std::string& vhost);

}  // namespace tamrel::startup
