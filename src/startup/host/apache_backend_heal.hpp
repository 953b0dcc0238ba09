#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// On web servers where Apache is installed (apache::configDir() exists) but its ports file lacks
// the loopback backend address "127.0.0.1:7080", sets Apache up as nginx's backend again
// (configureApacheBackend, which logs its own failures); then converges what an older version
// set up, modules, guard and vhosts, with the put-back of a refused result
// (convergeApacheBackend). Other roles are left alone.
void ensureApacheBackend(const Config& cfg);

}  // namespace tamrel::startup
