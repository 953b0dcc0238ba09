#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/dovecot/dovecot_paths.hpp"
#include "core/error/error.hpp"
#include "core/txn/reloaded_change.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::dovecot {

// What a Dovecot change captures: the directory of its configuration snippets. The default is
// the host's own; a test gives a directory of its own, so that a rollback puts back its files
// and never the host's.
struct ChangePaths {
    std::string confDir = dovecot::confDir();
};

// One change of Dovecot's files. Its check is "doveconf -n"; its take-up a call of systemctl for
// the unit "dovecot".
struct Change {
    TakeUpPolicy takeUp;
    ChangePaths paths;
    // Files the change writes besides the directory of `paths`, captured whole likewise (such as
    // mainConf()).
    std::vector<std::string> alsoCapture;
    // Captured as files: one that exists but cannot be read refuses the change (capture step,
    // `which` its place here), since it could not be put back.
    std::vector<std::string> files;
    // When set, a refusal of the check is also logged as an error under this message, with the
    // run's failure ("error") and what doveconf said ("output").
    std::string_view checkRefusalLog;
    // The caller's own change of Dovecot's files holds Dovecot's lock already: this one runs
    // inside it.
    bool lockHeld = false;
    // Ends the check and a reload or restart early (a request's hang-up).
    std::stop_token stop;
    // Run once the files are back after a refusal.
    std::function<void(const ServiceRefusal&)> afterPutBack;
};

// The one course of every change of Dovecot's files: under Dovecot's lock, capture, run `step`,
// the check and the take-up of `plan.takeUp`; a refusal puts the captured files back byte for
// byte, so the running Dovecot keeps a configuration that worked. One change runs at a time, so
// `step` must not start another, unless that one is marked lockHeld. A change that holds both
// Postfix's and Dovecot's lock takes Postfix's first (postfix::applyWithDovecot).
std::expected<Applied, ServiceRefusal> applyChange(const Change& plan,
                                                   const ServiceChangeStep& step);

// applyChange with the check and a reload that refuses, for a change that always writes, with
// texts that name the change by `label`: "dovecot <label>: mutate failed: <error>", "dovecot
// <label>: validation failed (rolled back): <what the check said>", "dovecot <label>: reload
// failed (rolled back): <what systemctl said>". A change that holds logs "dovecot change
// applied" with its label.
Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths = {});

// Dovecot's part of a change of `plan` (its lock, captures, check and take-up), for the change of
// Postfix's and Dovecot's files together.
ServicePart servicePart(const Change& plan);

// Dovecot's lock, for work that reads or runs under it without changing files.
std::unique_lock<std::mutex> lockChanges();

}  // namespace tamrel::dovecot
