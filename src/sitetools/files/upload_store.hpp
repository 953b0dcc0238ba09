#pragma once

#include <vector>

#include "core/http/multipart.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// Stores each uploaded file under the last element of its client name in the directory `dir`,
// held open as `held` (a directory below the home or the home itself). Names without a last
// element, "." and ".." are skipped. Each file is written with the customer's rights, so it
// counts against the customer's quota, never through a link, and handed to the customer. A
// directory below the home is narrowed to 0750 but keeps the read and pass bits it gave
// everyone. The first file that cannot be stored stops the upload with the file manager's refusal
// of its failure; the files stored before it stay.
Outcome<> storeUploadedFiles(const CustomerPath& dir, const HeldEntry& held,
                             const std::vector<http::FormFile*>& files);

}  // namespace tamrel::sitetools
