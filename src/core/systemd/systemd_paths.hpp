#pragma once

#include <string>
#include <string_view>

namespace tamrel::systemd {

// Where systemd reads the units and drop-ins the administrator (and the agent) writes.
constexpr const char* unitDir() {
    return "/etc/systemd/system";
}

// The agent's weekly GeoIP refresh: the oneshot service and its timer.
constexpr const char* geoRefreshService() {
    return "/etc/systemd/system/tamrel-geoip-refresh.service";
}
constexpr const char* geoRefreshTimer() {
    return "/etc/systemd/system/tamrel-geoip-refresh.timer";
}
// The file of the unit `unit` ("<name>.service", "<name>.slice") in unitDir().
inline std::string unitFile(std::string_view unit) {
    return std::string(unitDir()).append("/").append(unit);
}

}  // namespace tamrel::systemd
