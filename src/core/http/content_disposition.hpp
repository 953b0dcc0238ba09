#pragma once

#include <string>
#include <string_view>

namespace tamrel::http {

// The Content-Disposition value that offers a file for download under `fileName`:
// `attachment; filename="<name>"` with a backslash and a double quote escaped by a backslash; or,
// when the name holds a byte at or above 0x80 or a control byte (which would break the header
// line), `attachment; filename*=UTF-8''<name>` with the name percent-encoded as a URL query
// component.
std::string attachmentDisposition(std::string_view fileName);

}  // namespace tamrel::http
