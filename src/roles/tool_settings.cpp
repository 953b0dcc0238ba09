#include "roles/tool_settings.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tamrel::roles {

namespace {

std::string toolSettingOr(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string(fallback);
}

std::size_t toolSecondsOr(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr) return fallback;
    std::string_view text(value);
    std::size_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return ec == std::errc() && end == text.data() + text.size() && parsed > 0 ? parsed : fallback;
}

}  // namespace

const ToolSettings& toolSettings() {
    static const ToolSettings settings{
        .install = {.packageSeconds = toolSecondsOr("PACKAGE_INSTALL_TIMEOUT_SECONDS", 1800),
                    .toolSeconds = toolSecondsOr("TOOL_INSTALL_TIMEOUT_SECONDS", 600)},
        .tools = {
            .wpCliUrl = toolSettingOr("WPCLI_URL",
                                      "https://github.com/wp-cli/wp-cli/releases/download/v2.11.0/"
                                      "wp-cli-2.11.0.phar"),
            .wpCliSha256 = toolSettingOr("WPCLI_SHA256", ""),
            .composerInstallerUrl =
                toolSettingOr("COMPOSER_INSTALLER_URL", "https://getcomposer.org/installer"),
            .composerInstallerSigUrl = toolSettingOr("COMPOSER_INSTALLER_SIG_URL",
                                                     "https://composer.github.io/installer.sig")}};
    return settings;
}

}  // namespace tamrel::roles
