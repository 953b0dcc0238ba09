#pragma once

namespace tamrel::systemd {

// Where systemd reads the units and drop-ins the administrator (and the agent) writes.
constexpr const char* unitDir() {
    return "/etc/systemd/system";
}

}  // namespace tamrel::systemd
