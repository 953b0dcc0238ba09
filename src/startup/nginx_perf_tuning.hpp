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

// Writes `content` to `path` (0644) unless the file holds it already; logs the write or its
// failure. True when it wrote the file.
bool writeConfIfChanged(const std::string& path, std::string_view content);

// The cache directory, the tuning file, the worker settings and the includes of nginx.conf, then,
// when the tuning file or the worker settings changed, nginx's test and a reload. Role application
// runs it too, so a host whose nginx came with the web role has the micro-cache zone at once. Takes
// the nginx.conf lock for each edit of nginx.conf; the caller must not hold it.
void RunNginxPerfTuning(const Config& cfg);

}  // namespace tamrel::startup
