#pragma once

#include <string>
#include <string_view>

namespace tamrel::nginx {

// The HTTPS listen lines for `port` in the form the installed nginx understands (the template
// function "http2listen"; also called directly for the vhosts rendered without the templates).
std::string http2ListenBlock(std::string_view port);

}  // namespace tamrel::nginx
