#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// The mail vhosts and mail client files are the embedded templates "mail_*.tmpl", parsed once.
// Besides the built-in functions they may call `include "mail_<part>.tmpl" .`, which renders
// that template over the given data in place: the blocks the vhosts share (the ACME challenge
// location, the certificate lines, Roundcube, SOGo's proxy) are templates of their own. A shared
// block ends without a line end, so its include stands on a line of its own.

// Renders the embedded template `file` over `data`; "render <file>: <cause>" when the binary
// does not carry it or the data lacks a field it reads.
Result<std::string> renderMailTemplate(std::string_view file, const Json& data);

}  // namespace tamrel::mailsvc
