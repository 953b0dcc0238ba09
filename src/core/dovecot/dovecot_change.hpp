#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/dovecot/dovecot_paths.hpp"
#include "core/error/error.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::dovecot {

// What a Dovecot change captures: the directory of its configuration snippets. The default is
// the host's own; a test gives a directory of its own, so that a rollback puts back its files
// and never the host's.
struct ChangePaths {
    std::string confDir = dovecot::confDir();
};

// The one change of Dovecot's configuration: under Dovecot's lock it captures the directory of
// `paths`, runs `change`, lets check() judge the result and reloads dovecot; any failure puts the
// captured files back byte for byte before the error is returned, so the running Dovecot keeps a
// configuration that worked. `label` names the change in the texts ("dovecot <label>: validation
// failed (rolled back): …"). One change runs at a time, so `change` must not start another.
Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths = {});

// Dovecot's lock and the captures of applyChange, plus `alsoCapture` (files the change writes
// elsewhere, such as mainConf()), for a change that takes Dovecot up its own way (a restart, a
// start-up repair with texts of its own): the caller adds its checks and take-up and runs it
// through applyServiceChange. A change that holds both Postfix's and Dovecot's takes Postfix's
// first.
ServiceSpec changeSpec(const ChangePaths& paths = {},
                       const std::vector<std::string>& alsoCapture = {});

// Dovecot's lock, for work that reads or runs under it without changing files.
std::unique_lock<std::mutex> lockChanges();

}  // namespace tamrel::dovecot
