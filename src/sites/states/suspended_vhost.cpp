#include "sites/states/suspended_vhost.hpp"

namespace tamrel::sites {

namespace {

std::string_view firstLine(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string suspendedBackupPath(const std::string& vhostPath) {
    return vhostPath + ".suspended-backup";
}

bool isSuspendedVhost(std::string_view current, std::string_view rendered) {
    return firstLine(current) == firstLine(rendered);
}

}  // namespace tamrel::sites
