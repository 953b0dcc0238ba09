#pragma once

#include <cstdint>
#include <string_view>

#include "core/routes/refusal.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// The changes of one path of a customer's home, each on a path the route has resolved. A refusal
// carries the status and "error" text of the file manager's failure answer. Everything is opened
// beneath the home without following a link, so a link on the way refuses with 403
// "path outside customer directory".

// Writes the file whole: created 0644 or truncated, then handed to the customer. Refuses what is
// not a regular file and a file of someone else with several names (a possible hard link); a
// missing parent directory answers 404 "directory not found".
Outcome<> writeCustomerFile(const CustomerPath& path, std::string_view content);

// Makes the directory with its missing parents; each directory made and the one asked for (even
// when it was there) go to the customer, the home and parents that were there keep their owner.
Outcome<> makeCustomerDirectory(const CustomerPath& path);

// Renames the entry itself (a link is renamed, never followed); neither end may be the home.
Outcome<> renameCustomerEntry(const CustomerPath& from, const CustomerPath& to);

// Removes the entry with everything below it; nothing there, or no way to it, is no failure.
// The home itself is refused.
Outcome<> deleteCustomerEntry(const CustomerPath& path);

// Sets the permission bits (the route has refused bits at and above 01000). Refuses a file of
// someone else with several names.
Outcome<> setCustomerMode(const CustomerPath& path, std::uint32_t mode);

}  // namespace tamrel::sitetools
