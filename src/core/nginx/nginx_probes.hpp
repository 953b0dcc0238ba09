#pragma once

#include <string_view>

namespace tamrel::nginx {

// True when `version` ("1.25.1", "1.22.1-debian") is at least major.minor.patch. Fewer than two
// parts is false.
bool versionAtLeast(std::string_view version, int major, int minor, int patch);

// nginx 1.25.1 and newer switch HTTP/2 on with "http2 on;". Asked of nginx once per process.
bool usesHTTP2Directive();

// nginx was built with HTTP/3. Asked of nginx once per process.
bool hasQuicSupport();

}  // namespace tamrel::nginx
