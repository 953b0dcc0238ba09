#pragma once

namespace tamrel::startup {

inline constexpr const char* serverHeaderDropInText =
    "# tamrel — hide nginx Server banner (PCI/ASV)\nmore_clear_headers Server;\n";
inline constexpr const char* headersMorePackage = "libnginx-mod-http-headers-more-filter";

// Hides nginx's Server response header on every vhost: installs the headers-more module when it
// is missing (bounded: the dpkg lock is waited for 120 s, the install ended after 180 s), then
// writes the drop-in once (tested, else removed; reloaded). A failed install writes nothing, so
// nginx never meets a directive it does not know.
void ensureNginxServerHeaderHidden();

}  // namespace tamrel::startup
