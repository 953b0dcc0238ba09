#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::postfix {

// What a Postfix change captures: main.cf, master.cf, the SNI map and its database and the
// directory of the per-domain certificates. The defaults are the host's own; a test gives files
// of its own, so that a rollback puts back its files and never the host's.
struct ChangePaths {
    std::string mainCf = postfix::mainCf();
    std::string masterCf = postfix::masterCf();
    std::string sniMap = postfix::sniMap();
    std::string sniMapDb = postfix::sniMapDb();
    std::string sniDir = postfix::sniDir();
};

// The one change of Postfix's configuration: under Postfix's lock it captures the files of
// `paths`, runs `change`, lets check() judge the result and reloads postfix; any failure puts the
// captured files back byte for byte before the error is returned, so the running Postfix keeps a
// configuration that worked. `label` names the change in the texts ("postfix <label>: validation
// failed (rolled back): …"). One change runs at a time, so `change` must not start another.
Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths = {});

// Postfix's lock and the captures of applyChange, plus `alsoCapture` (files the change writes
// elsewhere), for a change that takes Postfix up its own way (a role set-up with texts of its
// own, a restart): the caller adds its checks and take-up and runs it through applyServiceChange.
// A change that holds both Postfix's and Dovecot's takes Postfix's first.
ServiceSpec changeSpec(const ChangePaths& paths = {},
                       const std::vector<std::string>& alsoCapture = {});

// Postfix's lock, for work that reads or runs under it without changing files.
std::unique_lock<std::mutex> lockChanges();

}  // namespace tamrel::postfix
