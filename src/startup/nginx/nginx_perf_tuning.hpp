#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::startup {

inline constexpr const char* fastcgiCacheDir = "/var/cache/nginx/tamrel-fcgi";

// The agent's global nginx tuning: the file-descriptor cache, the FastCGI micro-cache zone
// "tamrel_fcgi" that the CMS toolkits switch on per site, and its key, which varies by language
// cookie.
extern const std::string_view nginxTuningText;

// The cache directory, the worker settings and the includes of nginx.conf, then the tuning file:
// a new tuning file or new worker settings are tested and reloaded as one change of nginx files
// (nginx may be stopped), and a refused test puts the tuning file back. Role application runs it
// too, so a host whose nginx came with the web role has the micro-cache zone at once. Takes the
// nginx.conf lock for each edit of nginx.conf, then the web server changes' lock; the caller must
// hold neither.
void RunNginxPerfTuning(const Config& cfg);

}  // namespace tamrel::startup
