#include "mail/imports/import_source_check.hpp"

#include <algorithm>

namespace tamrel::mail {

std::string internalSourceRefusal(const std::string& host, const joomla::HostResolver& resolve) {
    auto addresses = resolve(host);
    if (!addresses || addresses->empty()) return "could not resolve source host";
    // Every address, not the first public one: the import programs resolve the name again and
    // may take any of them.
    if (std::ranges::any_of(*addresses, joomla::isInternalAddress)) {
        return "source host resolves to an internal/private address";
    }
    return {};
}

}  // namespace tamrel::mail
