#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::customer {

// `text` in lower case: domain names are compared without regard to case everywhere, as nginx
// and Apache match them.
std::string lowerDomain(std::string_view text);

// The names of the server_name lines of a vhost text, in lower case without one trailing ".";
// "_" and commented-out lines left out.
std::vector<std::string> vhostServerNames(std::string_view text);

// True when a server_name line of the vhost text names `host` (compared without letter case and
// without one trailing "."); "_" and commented-out lines never count.
bool vhostServesHost(std::string_view text, std::string_view host);

// The customer an nginx or Apache vhost text was written for: the name in the agent's header
// line, else the customer whose logs directory its log lines name, else the customer whose home
// its first document root lies in (a staging vhost). Nothing for a file the agent did not write
// for a customer (a server's own site, a redirect of a domain, a file made by hand).
std::optional<std::string> vhostFileCustomer(std::string_view text);

}  // namespace tamrel::customer
