#pragma once

#include <string>
#include <string_view>

namespace tamrel::roles {

// Turns an installed PowerDNS into the agent's DNS back end: the system resolver leaves port 53
// free, a SQLite database is made from the back end's schema when there is none (an existing one
// is never touched), and pdns.conf is rewritten whole (0640 root:pdns from its first byte) with
// the HTTP API on the loopback address, the API key recorded in the agent's environment file (a
// new random one when none is recorded) and the host's addresses to listen on. The key and the
// API's address are then recorded and PowerDNS restarted. Only a failed write of pdns.conf stops
// it; the key is never logged.
void configurePowerDNS();

// The first address of "hostname -I" that holds no colon, or "".
std::string getPublicIPv4();
// The first global IPv6 address "ip -6 addr show scope global" lists, unless link-local, or "".
std::string getPublicIPv6();

// The parsing halves of the two queries, on their outputs.
std::string firstIPv4Of(std::string_view hostnameOutput);
std::string firstGlobalIPv6Of(std::string_view ipOutput);
// The word after the first "src " of "ip route get" output, or "".
std::string routeSourceOf(std::string_view routeOutput);

// pdns.conf as the agent writes it.
std::string pdnsConfText(std::string_view apiKey, std::string_view localAddresses);

}  // namespace tamrel::roles
