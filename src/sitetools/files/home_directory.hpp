#pragma once

#include "core/json/json.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// The entries of the directory at `path`, opened beneath the home without following a link, in
// the form of listDirectory (file_listing.hpp). Refusals in the file manager's form: 403 for a
// link on the way, 404 "directory not found" when it is missing, 500 "open <path>: Not a
// directory" for anything but a directory, 500 with the system's text when it cannot be read.
Outcome<Json> listHomeDirectory(const CustomerPath& path);

}  // namespace tamrel::sitetools
