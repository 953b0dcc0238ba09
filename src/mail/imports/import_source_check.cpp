#include "mail/imports/import_source_check.hpp"

#include <algorithm>

namespace tamrel::mail {

Result<std::string> checkedSourceAddress(const std::string& host,
                                         const joomla::HostResolver& resolve) {
    auto addresses = resolve(host);
    if (!addresses || addresses->empty()) return fail("could not resolve source host");
    // Every address, not the first public one: a program that looks the name up again may take
    // any of them.
    if (std::ranges::any_of(*addresses, joomla::isInternalAddress)) {
        return fail("source host resolves to an internal/private address");
    }
    return addresses->front();
}

}  // namespace tamrel::mail
