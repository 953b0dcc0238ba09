#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::nginx {

// A change of nginx's main configuration, nginx.conf.
struct ConfChange {
    // Names the change in the log of a rollback that fails.
    std::string_view label;
    // The text nginx.conf is to have, given the text it has.
    std::function<std::string(const std::string& current)> edit;
    // A step that changes files beside nginx.conf for the new text (a drop-in it includes), run
    // once nginx.conf is written; empty when there is none. The files it writes are listed in
    // `alsoCapture` and put back with nginx.conf.
    ConfigChange alsoChange;
    std::vector<std::string> alsoCapture;
    // How nginx takes the change up once its test accepted it; nothing is reloaded unless given.
    ReloadPolicy reload;
};

enum class ConfOutcome {
    unchanged,  // nginx.conf cannot be read, or the edit keeps its text and there is no other step
    applied,    // written, accepted by "nginx -t" and taken up as `reload` says
};

// The one course of every change of nginx.conf: under the nginx.conf lock (which `lock` stands
// for), as an nginx change (nginx::applyChange), so that no other change of nginx's tests or
// rolls back while nginx.conf is half changed. Reads nginx.conf and the files of `alsoCapture`,
// saves the text it replaces to nginx::mainConfBackup() (0644), writes the edited text through a
// link with the file's mode kept, runs `alsoChange` and then "nginx -t", and takes the change up
// as `reload` says; a failed step puts nginx.conf and the captured files back as they were. The
// refusal's step tells what failed: change with `which` 0 when nginx.conf or its backup could
// not be written, change with `which` 1 when `alsoChange` failed, capture when a file of
// `alsoCapture` could not be read, check when "nginx -t" refused the result (`said` is what it
// said), reload when a reload that refuses failed. The caller logs the outcome in its own words.
std::expected<ConfOutcome, ServiceRefusal> applyConfChange(const ConfLock& lock,
                                                           const ConfChange& change);

}  // namespace tamrel::nginx
