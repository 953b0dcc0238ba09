#pragma once

#include <string>

namespace tamrel::startup {

// `nginxConf` with worker_connections 4096 and multi_accept on in the events block and
// worker_rlimit_nofile 65535 at the top level: existing values are set, missing ones added
// (worker_rlimit_nofile only after a worker_processes line).
std::string withWorkerTuning(const std::string& nginxConf);

// Applies withWorkerTuning to /etc/nginx/nginx.conf under the nginx.conf lock, with a backup of
// the previous text; puts that text back when nginx refuses the change. Does not reload nginx.
void ensureNginxWorkerTuning();

}  // namespace tamrel::startup
