/*
 * Finds out which Joomla 5 version to install and builds the address of its package.
 * latestJoomla5Version fetches the answer and hands its body to joomla5VersionOf, whose result has
 * the form joomlaPackageUrl puts into the address. A failure on the way ends in the fallback
 * version, so the lookup has no error to handle.
 */
#include "joomla/installation/joomla_release.hpp"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/download/fetch_body.hpp"
#include "core/json/json.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::joomla {

std::string joomla5VersionOf(std::string_view answer) {
    static const RE2 releaseVersion(R"(^\d+\.\d+\.\d+$)");
    // The false turns exceptions off: malformed text gives a discarded value, which the next check
    // catches.
    Json parsed = Json::parse(answer, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("branches") ||
        !parsed["branches"].is_array()) {
        return std::string(joomlaFallbackVersion);
    }
    for (const Json& entry : parsed["branches"]) {
        if (!entry.is_object()) continue;
        auto branch = entry.find("branch");
        auto version = entry.find("version");
        if (branch == entry.end() || !branch->is_string() || version == entry.end() ||
            !version->is_string()) {
            continue;
        }
        std::string name = branch->get<std::string>();
        std::string found = version->get<std::string>();
        // The first matching entry decides: "5.4.1" is returned, while "5.4.1-rc1" gives the
        // fallback without a look at later entries.
        if (!name.starts_with("Joomla! 5") || found.empty()) continue;
        // The version goes into the download URL: digits and dots only.
        return RE2::FullMatch(found, releaseVersion) ? found : std::string(joomlaFallbackVersion);
    }
    return std::string(joomlaFallbackVersion);
}

std::string latestJoomla5Version(const std::string& latestOrigin) {
    // The limit is 1 MiB (1 << 20 bytes); an answer marked as cut counts as a failed fetch.
    auto fetched = fetchBody(latestOrigin + "/api/v1/latest/cms", size_t{1} << 20);
    if (!fetched || fetched->status != 200 || fetched->cut) {
        return std::string(joomlaFallbackVersion);
    }
    return joomla5VersionOf(fetched->body);
}

std::string joomlaPackageUrl(std::string_view releaseOrigin, std::string_view version) {
    return fmt::format(
        "{}/joomla/joomla-cms/releases/download/{}/Joomla_{}-Stable-Full_Package.zip",
        releaseOrigin, version, version);
}

}  // namespace tamrel::joomla
