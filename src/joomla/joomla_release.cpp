/*
 * Determines which Joomla 5 release to fetch, the address of its package and the digest published
 * beside it. The version goes into the package address, and that address with ".sha256" added is
 * where the digest is read. A version look-up that goes wrong falls back to joomlaFallbackVersion,
 * whereas a digest that cannot be had is returned as an error.
 */
#include "joomla/joomla_release.hpp"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/download/fetch_body.hpp"
#include "core/json/json.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::joomla {

std::string joomla5VersionOf(std::string_view answer) {
    static const RE2 releaseVersion(R"(^\d+\.\d+\.\d+$)");
    // With the last argument false, malformed JSON yields a discarded value instead of an
    // exception, which the check below turns into the fallback.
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
        // An empty version is skipped, but the first one with text settles the result: "5.2.1" is
        // returned, while "5.2.1-rc1" gives the fallback without a look at later entries.
        if (!name.starts_with("Joomla! 5") || found.empty()) continue;
        // The version goes into the download URL: digits and dots only.
        return RE2::FullMatch(found, releaseVersion) ? found : std::string(joomlaFallbackVersion);
    }
    return std::string(joomlaFallbackVersion);
}

std::string latestJoomla5Version(const std::string& latestOrigin) {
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

Result<std::string> joomlaPackageDigest(const std::string& packageUrl) {
    const std::string url = packageUrl + ".sha256";
    auto fetched = fetchBody(url, 4096);
    if (!fetched) return wrapf(fetched.error(), "digest {}: {}", url);
    if (fetched->status != 200) return failf("digest {}: HTTP status {}", url, fetched->status);
    std::string_view text = text::trimSpace(fetched->body);
    // Only the first word counts, so a file name after the digest is dropped.
    std::string digest(text.substr(0, text.find_first_of(" \t\r\n")));
    std::ranges::transform(digest, digest.begin(), [](unsigned char c) { return std::tolower(c); });
    // 64 hexadecimal digits are 256 bits and 128 are 512. Both lengths pass, so a caller cannot
    // take the length for granted.
    if ((digest.size() != 64 && digest.size() != 128) ||
        digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
        return failf("digest {}: no SHA-256 digest", url);
    }
    return digest;
}

}  // namespace tamrel::joomla
