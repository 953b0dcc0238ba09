#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/txn/service_change.hpp"

namespace tamrel::nginx {

// How nginx takes up a change its test accepted.
enum class Reload {
    none,  // nginx's test alone (a stopped nginx loads the files when it starts)
    unit,  // "systemctl reload nginx", whatever the configured reload command
    // "systemctl reload nginx" when nginx runs once its test accepted the change; the test alone
    // when it is stopped (a change found to be needed only once its step ran)
    unitWhenActive,
    command,  // the configured reload command (NGINX_RELOAD_CMD), run as reloadWith runs it
    // The configured reload command, shared with every other change that waits for one (see
    // Change::shared below).
    shared,
    // nginx and, when Apache runs on this host, Apache: the vhost log directories of
    // Change::vhostDirs made, "nginx -t", "apachectl configtest", "systemctl reload" of nginx and
    // of apache2. After a refused nginx test nginx is tested again and a failure to load the put
    // back files is logged; after a refused reload the reloaded servers are reloaded again.
    webserver,
};

struct ReloadPolicy {
    Reload by = Reload::none;
    std::string command;  // for Reload::command and Reload::shared (NGINX_RELOAD_CMD)
    // A failed reload keeps the files nginx's test accepted and is handed back in
    // Applied::failedReload; otherwise it refuses the change and the captures go back.
    bool keepOnFailure = false;
};

// One change of nginx's files. The change holds the web server's lock (which every change of
// nginx's or Apache's files holds) from its capture to its end, so that no other change's
// put-back undoes its files halfway, nor it another's.
struct Change {
    // Names the change in the log of a file that could not be put back.
    std::string_view service = "nginx";
    std::string_view label;
    ReloadPolicy reload;
    // Captured whole (a directory one level deep) and captured as files, as ServiceRules says.
    std::vector<std::string> snapshot;
    std::vector<std::string> files;
    // The directories of the enabled vhosts whose log directories are made before the test, for
    // Reload::webserver.
    std::vector<std::string> vhostDirs;
    // Puts back what the change wrote outside the captures, before the captures go back.
    std::function<void()> undoOwn;
    // Run once the files are back after a refusal.
    std::function<void(const ServiceRefusal&)> afterPutBack;
};

// How an accepted change ended.
struct Applied {
    ChangeMade made = ChangeMade::written;
    // Set when a reload of a policy that keeps its files failed.
    std::optional<StepFailure> failedReload;
    // Reload::webserver: Apache runs on this host and took the change up too.
    bool apache = false;
};

// The one course of every change of nginx's files: under the web server's lock, capture, run
// `step`, nginx's test and the reload of `plan.reload`; a refusal puts the captures back (checks
// are checks[0] nginx and, for Reload::webserver, checks[1] Apache; likewise the reloads).
//
// Reload::shared holds the lock around the capture and `step` only, then shares nginx's test and
// reload with every other change waiting for one: while a take-up runs, the changes that arrive
// queue, and the next one takes them all up with a single test and reload. Each change still
// gets its own verdict: when the combined test fails and names a file of one change (by its
// `files`, the paths nginx names), that change alone is refused and put back, and the others are
// tested again without it; a failure that names no waiting change's file refuses every change of
// the batch. After a refused reload a shared change's files stay, for the caller's own rollback.
// Until its verdict a shared change holds its files: a change that may write one of them (among
// its `files`, or in a directory of its `snapshot`) waits for that verdict before it captures
// anything, or the held change's put-back after a refusal would undo it. A change made within
// another one goes on, since the take-up it would wait for needs the lock the outer one holds.
std::expected<Applied, ServiceRefusal> applyChange(const Change& plan,
                                                   const ServiceChangeStep& step);

// Takes up nginx files as they are (changed or removed before the call, or none): nginx's test
// and the reload of `policy`, under the web server's lock; nothing is captured, so a refusal puts
// nothing back.
std::expected<Applied, ServiceRefusal> takeUp(const ReloadPolicy& policy);

// A change of the web server's files that nginx does not judge (Apache's own), on the course of
// `plan` with its own checks and reloads, under the web server's lock.
std::expected<ChangeMade, ServiceRefusal> applyBesideNginx(ServiceRules plan,
                                                           const ServiceChangeStep& step);

// How many changes wait for the web server's lock, and how many wait for the next shared
// take-up with `reloadCommand`, for a caller that lines changes up.
std::size_t changesWaiting();
std::size_t sharedTakeUpsWaiting(const std::string& reloadCommand);

}  // namespace tamrel::nginx
