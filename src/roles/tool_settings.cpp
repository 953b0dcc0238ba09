/*
 * Gathers the limits and download sources used for installing software, taking each from the
 * agent's settings or else from a built-in default. Time limits pass through a strict number
 * parser, while URLs and digests are taken as text. The result is built once per process, and
 * every caller shares that one object.
 */
#include "roles/tool_settings.hpp"

#include <charconv>
#include <string_view>

#include "core/config/settings.hpp"

namespace tamrel::roles {

namespace {

// wp-cli 2.10.0 as the build repository's commit "Update stable to v2.10.0" holds it, and the
// digest published beside it there: a fixed commit, unlike the repository's moving release file.
constexpr std::string_view pinnedWpCliUrl =
    "https://raw.githubusercontent.com/wp-cli/builds/12e96c39c8f4b4a3fa719da24dcaac631c13854f/"
    "phar/wp-cli.phar";
// This digest belongs to the exact file behind the pinned URL, so the two must change together.
// Setting only WPCLI_URL leaves this digest in force for the other file.
constexpr std::string_view pinnedWpCliSha256 =
    "4c6a93cecae7f499ca481fa7a6d6d4299c8b93214e5e5308e26770dbfd3631df";

// A value counts only if the whole text is a positive decimal number that fits. "900" gives 900,
// while "900s" stops before the end, "-5" does not parse for an unsigned type and "0" fails the
// last test, so each of them gives the fallback.
std::size_t toolSecondsOr(config::SettingName name, std::size_t fallback) {
    const char* value = config::settingText(name);
    if (value == nullptr) return fallback;
    std::string_view text(value);
    std::size_t parsed = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    return ec == std::errc() && end == text.data() + text.size() && parsed > 0 ? parsed : fallback;
}

}  // namespace

const ToolSettings& toolSettings() {
    // A function-local static is initialised on the first call, even with several threads calling,
    // so later changes to the environment have no effect until the process restarts.
    static const ToolSettings settings{
        .install = {.packageSeconds = toolSecondsOr("PACKAGE_INSTALL_TIMEOUT_SECONDS", 1800),
                    .toolSeconds = toolSecondsOr("TOOL_INSTALL_TIMEOUT_SECONDS", 600)},
        .tools = {.wpCliUrl = config::settingOr("WPCLI_URL", pinnedWpCliUrl),
                  .wpCliSha256 = config::settingOr("WPCLI_SHA256", pinnedWpCliSha256),
                  .composerInstallerUrl = config::settingOr("COMPOSER_INSTALLER_URL",
                                                            "https://getcomposer.org/installer"),
                  .composerInstallerSigUrl = config::settingOr(
                      "COMPOSER_INSTALLER_SIG_URL", "https://composer.github.io/installer.sig")}};
    return settings;
}

}  // namespace tamrel::roles
