#pragma once

#include <string>

#include "core/error/error.hpp"

#include "joomla/extensions/joomla_download_url.hpp"

namespace tamrel::mail {

// The address an import connects to for the panel, for `host` (a name or an address): the host is
// resolved here once, and every address it stands for must be outside the host's own and internal
// networks (loopback, private, link-local, unspecified, IPv4 in IPv6 form judged as IPv4: the
// check of the CMS URL install), so an import is no way to probe or log in to services behind the
// firewall. The first address is the one the copy program is given, so that no second look-up
// (a name that answers differently the next time) leads it elsewhere. Fails with "could not
// resolve source host" or "source host resolves to an internal/private address".
Result<std::string> checkedSourceAddress(
    const std::string& host, const joomla::HostResolver& resolve = joomla::resolveHostAddresses);

}  // namespace tamrel::mail
