#pragma once

namespace tamrel::startup {

// Starts nginx when it is down and its configuration passes its test, so the panel and the sites
// come back by themselves; a running nginx is left alone, and an invalid configuration is only
// logged with nginx's own words. Run after every file repair of the start.
void healNginxIfDown();

}  // namespace tamrel::startup
