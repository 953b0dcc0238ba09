#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/nginx/nginx_conf_lock.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel {

// A change of nginx's main configuration, nginx.conf.
struct NginxConfChange {
    // Names the change in the log of a rollback that fails.
    std::string_view label;
    // The text nginx.conf is to have, given the text it has.
    std::function<std::string(const std::string& current)> edit;
    // A step that changes files beside nginx.conf for the new text (a drop-in it includes), run
    // once nginx.conf is written; empty when there is none. The files it writes are listed in
    // `alsoCapture` and put back with nginx.conf.
    ConfigChange alsoChange;
    std::vector<std::string> alsoCapture;
};

enum class NginxConfOutcome {
    unchanged,  // nginx.conf cannot be read, or the edit keeps its text and there is no other step
    applied,    // written, and accepted by "nginx -t"; nothing is reloaded
};

// Why a change did not apply; every file it wrote is back as it was.
struct NginxConfRefusal {
    enum class Step {
        write,  // nginx.conf or its backup could not be written
        also,   // a file of `alsoCapture` could not be read, or `alsoChange` failed
        test,   // "nginx -t" refused the result
    };
    Step step;
    Error error;
    std::string output;  // what "nginx -t" said (trimmed), for a refused test
};

// The one course of every change of nginx.conf: under the nginx.conf lock (which `lock` stands
// for) and the web server changes' lock, so that no nginx transaction tests or rolls back while
// nginx.conf is half changed. Reads nginx.conf and the files of `alsoCapture`, saves the text it
// replaces to nginx::mainConfBackup() (0644), writes the edited text through a link with the
// file's mode kept, runs `alsoChange` and then "nginx -t"; a failed step puts nginx.conf and the
// captured files back as they were. The caller logs the outcome in its own words.
std::expected<NginxConfOutcome, NginxConfRefusal> applyNginxConfChange(
    const NginxConfLock& lock, const NginxConfChange& change);

}  // namespace tamrel
