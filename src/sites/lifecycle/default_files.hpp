#pragma once

#include <string>

#include "sites/accounts/account_lookup.hpp"

namespace tamrel::sites {

// The welcome page ("index.html", German, titled by the domain) and a "robots.txt" that keeps
// crawlers out until the site is ready, written 0644 into a new document root (overwriting a
// regular file only: never through a link, never into a FIFO or device), then the document root
// given to the customer. Failures are warnings.
void createDefaultFiles(const std::string& documentRoot, const std::string& domain,
                        const std::string& user, const AccountLookup& accounts = {});

// The welcome page of `domain`.
std::string welcomePage(const std::string& domain);

}  // namespace tamrel::sites
