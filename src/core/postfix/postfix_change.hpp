#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/txn/reloaded_change.hpp"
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

// One change of Postfix's files. Its check is "postfix check"; its take-up a call of systemctl
// for the unit "postfix".
struct Change {
    TakeUpPolicy takeUp;
    ChangePaths paths;
    // Files the change writes besides those of `paths`, captured likewise.
    std::vector<std::string> alsoCapture;
};

// The one course of every change of Postfix's files: under Postfix's lock, capture, run `step`,
// the check and the take-up of `plan.takeUp`; a refusal puts the captured files back byte for
// byte, so the running Postfix keeps a configuration that worked. One change runs at a time, so
// `step` must not start another. A change that holds both Postfix's and Dovecot's lock takes
// Postfix's first (applyWithDovecot).
std::expected<Applied, ServiceRefusal> applyChange(const Change& plan,
                                                   const ServiceChangeStep& step);

// applyChange with the check and a reload that refuses, for a change that always writes, with
// texts that name the change by `label`: "postfix <label>: mutate failed: <error>", "postfix
// <label>: validation failed (rolled back): <what the check said>", "postfix <label>: reload
// failed (rolled back): <what systemctl said>". A change that holds logs "postfix change
// applied" with its label.
Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths = {});

// Postfix's part of a change of `plan` (its lock, captures, check and take-up), for the change of
// Postfix's and Dovecot's files together.
ServicePart servicePart(const Change& plan);

// Postfix's lock, for work that reads or runs under it without changing files.
std::unique_lock<std::mutex> lockChanges();

}  // namespace tamrel::postfix
