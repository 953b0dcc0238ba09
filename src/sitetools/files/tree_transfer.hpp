#pragma once

#include <stop_token>

#include "core/routes/refusal.hpp"
#include "sitetools/files/customer_path.hpp"

namespace tamrel::sitetools {

// Copies and moves of whole trees inside one customer's home, on paths the route has resolved.
// Both ends are first opened beneath the home so far as they exist: a source that is or passes a
// link (for a move: whose directory passes one), or a destination whose directory does, is
// refused 403 "path outside allowed directory". cp and mv run with the customer's own rights
// (exec::runAsCustomer) in the home, so whatever a link or a swapped directory makes of the
// paths, they reach nothing the customer could not reach alone; they end with `stop` or after
// ten minutes. A failed program is refused 500 "copy failed: …" / "move failed: …" with its
// output. The refusals carry an empty message.

// "cp -a <from> <to>".
Outcome<> copyCustomerTree(const CustomerPath& from, const CustomerPath& to, std::stop_token stop);

// One rename of the entry itself on handles opened beneath the home; where that fails (another
// file system, a non-empty directory), "mv <from> <to>".
Outcome<> moveCustomerTree(const CustomerPath& from, const CustomerPath& to, std::stop_token stop);

}  // namespace tamrel::sitetools
