#pragma once

#include <expected>

#include "core/txn/service_change.hpp"

namespace tamrel::postfix {

// Postfix's own configuration check, "postfix check", run once and judged by exit status. A
// checker changes nothing, so callers run it before every reload: a master reloaded with a
// configuration it cannot load may die. A failure's error reads "postfix check failed: <exit
// status>: <its messages>" and keeps the run's failure as its cause; what it said is its output
// and error together, trimmed (or why it could not be started).
std::expected<void, StepFailure> check();

}  // namespace tamrel::postfix
