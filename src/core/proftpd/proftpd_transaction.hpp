#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel {

// Why a ProFTPD change did not apply; every captured file is back as it was.
struct ProftpdRefusal {
    enum class Step {
        capture,  // a file of `paths` exists but cannot be read, so it could not be put back
        change,   // `change` failed
        test,     // ProFTPD's own test refused the result
    };
    Step step;
    Error error;
    std::string output;  // what "proftpd -t" said, for a refused test
};

// A change of ProFTPD's configuration files, judged by ProFTPD's own test, one at a time (the
// ProFTPD lock), so that a change putting files back never undoes another's. Captures `paths`,
// runs `change`, then "proftpd -t". Its exit status misses faults in the files an Include of a
// directory reads (it reports them, "fatal: …", and exits 0), so a reported fatal fault refuses
// the change as well ("proftpd -t: reported a fatal fault: <what it said>"). A failed change or a
// refused test puts the captured files back. Nothing is reloaded: a reload is a plain HUP that
// ProFTPD takes even with a configuration its test refuses, so the caller reloads or restarts
// once the change is accepted.
std::expected<void, ProftpdRefusal> applyProftpdChange(const std::vector<std::string>& paths,
                                                       const ConfigChange& change);

}  // namespace tamrel
