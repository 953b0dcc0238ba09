#pragma once

#include <string>
#include <string_view>

namespace tamrel::mailsvc {

// The run of nginx locations that puts SOGo behind a TLS server block: SOGo's static files from
// `assets`, the DAV discovery redirects, the site root to /SOGo, the single sign-on page to the
// agent at `agentAddress` ("https://127.0.0.1:50000" by default) and /SOGo to SOGo on
// 127.0.0.1:20000. 46 lines, without a line feed after the last.
std::string sogoProxyBlock(std::string_view assets, std::string_view agentAddress);

}  // namespace tamrel::mailsvc
