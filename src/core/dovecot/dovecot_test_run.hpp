#pragma once

#include "core/exec/checked_run.hpp"

namespace tamrel::configtest {

// "doveconf -n", run once and judged by exit status. A checker changes nothing, so callers run it
// before every reload: a master reloaded with a configuration it cannot load may die. Only its
// error stream is kept (CheckedRun::said, trimmed): the configuration it prints on success may
// hold secrets and never reaches an error text. error() reads "doveconf -n: exit status N:
// <message>".
exec::CheckedRun dovecot();

}  // namespace tamrel::configtest
