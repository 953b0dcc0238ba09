#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrel::mailsvc {

// The documents mail programs fetch to set themselves up: the client configuration (format 1.1)
// and the Autodiscover answer. Both name one server for every domain, the host name Postfix
// announces, and depend on no stored state. Every value from a request reaches them escaped.

// Postfix's myhostname ("postconf -h myhostname", run with a deadline), else the machine's host
// name, else "localhost".
std::string mailAutoconfigHostname();

// The machine's own host name, or "" when it cannot be read.
std::string machineHostname();

// The domain a client-config request asks for: what follows the last "@" of the "emailaddress"
// query value; failing that, the Host header without its port and without a leading
// "autoconfig." (exact case). Neither checked nor lowered: it is only ever escaped into XML.
std::string autoconfigDomain(std::string_view emailAddress, std::string_view hostHeader);

// The client-config document for `domain` and the server `hostname` (both unescaped).
std::string autoconfigXML(std::string_view domain, std::string_view hostname);

// The bodies of Autodiscover requests are read up to this many bytes, never further.
inline constexpr std::size_t autodiscoverBodyLimit = 64 * 1024;

// The first <EMailAddress> of an Autodiscover request (tag names in any case), trimmed; "" when
// there is none.
std::string autodiscoverAddress(std::string_view body);

// The Autodiscover answer for `address` and the server `hostname` (both unescaped).
std::string autodiscoverXML(std::string_view address, std::string_view hostname);

}  // namespace tamrel::mailsvc
