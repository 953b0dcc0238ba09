#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::startup {

struct CustomerPassCounts {
    int fixed = 0;    // customers on which at least one change succeeded
    int skipped = 0;  // entries that are no managed customer, and customers already in order
};

// The per-customer pass of the start-up hardening run over the entries of `webRoot`, in name
// order. For each managed customer u with home H it converges:
//   /tmp/u        u:u         0700, made when missing, owner changed recursively;
//   H             u:www-data  0710;
//   H/subdomains  u:www-data  0710, only when it exists.
// Every name is examined without following a link and changed through a handle opened with
// O_NOFOLLOW|O_DIRECTORY, so a link a customer (or, at /tmp/u, any local user) planted is left as
// it is, with a warning, and never leads root to its target. Failed changes log the warning of
// their directory and the pass goes on. Ends with "hardening migration applied" (Info) or
// "hardening migration: nothing to do" (Debug). Fails only when `webRoot` cannot be listed:
// "open <webRoot>: <why>".
Result<CustomerPassCounts> runCustomerPass(const std::string& webRoot);

}  // namespace tamrel::startup
