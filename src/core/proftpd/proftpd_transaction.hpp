#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

// A change of ProFTPD's configuration files, judged by ProFTPD's own test, one at a time (the
// ProFTPD lock), so that a change putting files back never undoes another's. Captures `paths`,
// runs `change`, then "proftpd -t". Its exit status misses faults in the files an Include of a
// directory reads (it reports them, "fatal: …", and exits 0), so a reported fatal fault refuses
// the change as well ("proftpd -t: reported a fatal fault: <what it said>"). A failed change or a
// refused test puts the captured files back. Nothing is reloaded: a reload is a plain HUP that
// ProFTPD takes even with a configuration its test refuses, so the caller reloads or restarts
// once the change is accepted. A refusal (every captured file back as it was) is of step capture
// (a file of `paths` exists but cannot be read, so it could not be put back), change, or check
// (ProFTPD's test refused the result; `said` is its output).
std::expected<void, ServiceRefusal> applyProftpdChange(const std::vector<std::string>& paths,
                                                       const ConfigChange& change);

}  // namespace tamrel
