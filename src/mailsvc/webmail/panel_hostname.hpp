#pragma once

#include <string>
#include <string_view>

namespace tamrel::mailsvc {

// The panel's host name as its enabled vhost names it: the first server_name that is not "_",
// else the host of an ssl_certificate line in the certbot live directory (panelCertHostname),
// else "_" when a server_name line was seen, else "". An unreadable vhost gives "".
std::string currentPanelHostname();
std::string panelHostnameFromVhost(std::string_view vhostText);

// The host of the first "ssl_certificate " line under letsencrypt::liveDir(), else the name
// "hostname -f" prints when that name has a certbot lineage, else "".
std::string panelCertHostname(std::string_view vhostText);

}  // namespace tamrel::mailsvc
