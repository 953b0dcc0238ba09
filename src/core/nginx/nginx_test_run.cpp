#include "core/nginx/nginx_test_run.hpp"

namespace tamrel::configtest {

exec::CheckedRun nginx() {
    return exec::runChecked({"nginx", "-t"}, {.capture = exec::Capture::combined});
}

exec::CheckedRun nginxWith(const std::string& mainConf) {
    return exec::runChecked({"nginx", "-t", "-c", mainConf}, {.capture = exec::Capture::combined});
}

}  // namespace tamrel::configtest
