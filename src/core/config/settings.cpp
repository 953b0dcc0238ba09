/*
 * Reads the process environment afresh on each call and keeps no copy.
 */
#include "core/config/settings.hpp"

#include <cstdlib>

namespace tamrel::config {

const char* settingText(SettingName name) {
    return std::getenv(name.c_str());
}

const char* settingTextNamed(std::string_view name) {
    auto listed = std::ranges::find(settingNames, name);
    // The listed literal ends in a null byte, which getenv needs and `name` may lack.
    return listed == std::end(settingNames) ? nullptr : std::getenv(listed->data());
}

std::string settingOr(SettingName name, std::string_view fallback) {
    const char* value = settingText(name);
    return value != nullptr ? std::string(value) : std::string(fallback);
}

}  // namespace tamrel::config
