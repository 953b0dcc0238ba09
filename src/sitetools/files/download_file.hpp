#pragma once

#include <string>

#include "core/fs/unique_fd.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// A file of the customer's home opened for sending, and the name it is offered under.
struct DownloadFile {
    fs::UniqueFd fd;
    std::string name;
};

// Opens the regular file at `path` for reading, beneath the home without following a link.
// Refusals in the file manager's form: 403 for a link on the way or a file of someone else with
// several names; 404 "file not found" when it cannot be held or is no regular file (FIFOs,
// sockets and devices are never opened, so nothing blocks on them); 500 when it cannot be
// opened for reading.
Outcome<DownloadFile> openDownload(const CustomerPath& path);

}  // namespace tamrel::sitetools
