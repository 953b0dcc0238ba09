#pragma once

#include <string>

#include "joomla/joomla_download_url.hpp"

namespace tamrel::mail {

// Whether the agent may connect to an import's source host for the panel: every address the host
// stands for must be outside the host's own and internal networks (loopback, private, link-local,
// unspecified, IPv4 in IPv6 form judged as IPv4: the check of the CMS URL install), so an import
// is no way to probe or log in to services behind the firewall. "" when it may, else "could not
// resolve source host" or "source host resolves to an internal/private address".
std::string internalSourceRefusal(
    const std::string& host, const joomla::HostResolver& resolve = joomla::resolveHostAddresses);

}  // namespace tamrel::mail
