#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// Makes sure apt knows the external multi-version PHP repository on Debian: duplicate source
// lists collapse into the canonical one, and where php8.3-fpm still cannot be found the
// repository's key (as its own keyring) and source list are added and the index refreshed.
// Failures end the step with a warning; the start goes on.
void ensureOrvekRepo(const Config& cfg);

}  // namespace tamrel::startup
