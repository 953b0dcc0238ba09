#pragma once

#include <string>

namespace tamrel::startup {

// `nginxConf` with worker_connections 4096 and multi_accept on in the events block and
// worker_rlimit_nofile 65535 at the top level: existing values are set, missing ones added
// (worker_rlimit_nofile only after a worker_processes line).
std::string withWorkerTuning(const std::string& nginxConf);

// Applies withWorkerTuning to nginx.conf as an nginx.conf change (nginx::applyConfChange), waiting
// for the nginx.conf lock. Does not reload nginx. True when it changed nginx.conf.
bool ensureNginxWorkerTuning();

}  // namespace tamrel::startup
