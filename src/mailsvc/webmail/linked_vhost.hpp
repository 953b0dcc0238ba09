#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// The vhosts of no customer that live in sites-available and are enabled by a link of the same
// name in sites-enabled: the webmail hosts ("tamrel-webmail-<host>.conf") and the mail hosts
// ("tamrel-mailhost-<host>.conf").

std::string availableVhostPath(std::string_view fileName);
std::string enabledVhostPath(std::string_view fileName);

// Neither file of `fileName` belongs to a customer or holds a vhost other than one for `host`;
// with `checkNames`, no customer's site serves `host` either. A conflict (409).
Result<void> checkLinkedVhostClaim(const Config& cfg, std::string_view fileName,
                                   std::string_view host, bool checkNames);

// Writes `text` to the sites-available file (mode 0644 when new; an existing file keeps its mode),
// removes whatever stands at the sites-enabled name and links it to that file. Failures read
// "write <kind> vhost: …" and "enable <kind> vhost: …". Runs inside an nginx transaction.
Result<void> writeLinkedVhost(std::string_view fileName, std::string_view text,
                              std::string_view kind);

// Removes the link, then the file; failures are ignored. Runs inside an nginx transaction.
void removeLinkedVhost(std::string_view fileName);

// The hosts of the enabled vhosts "<prefix><host>.conf" of sites-enabled, in name order; names
// that are no lower-case domain name are left out.
std::vector<std::string> enabledLinkedVhostHosts(std::string_view prefix);

}  // namespace tamrel::mailsvc
