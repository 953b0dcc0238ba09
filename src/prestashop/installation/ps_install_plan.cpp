/*
 * Turns an install request into checked paths or a refusal, and holds the text functions for the
 * release address and the installer's output. psPlanInstall changes the request it is given: empty
 * optional fields get defaults, and the installation later reads them from there.
 */
#include "prestashop/installation/ps_install_plan.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "core/patterns/patterns.hpp"
#include "core/text/last_line.hpp"
#include "core/text/split.hpp"

namespace tamrel::prestashop {

// "//shop//de/" gives "shop/de", and "/" gives "". Dots aren't resolved here; psPlanInstall
// refuses segments that contain them.
std::string psCleanSubPath(std::string_view psPath) {
    std::string cleaned;
    for (std::string_view segment : text::splitOn(psPath, '/')) {
        if (segment.empty()) continue;
        if (!cleaned.empty()) cleaned += '/';
        cleaned += segment;
    }
    return cleaned;
}

std::variant<PSInstallPlan, PSRefusal> psPlanInstall(std::string_view base, PSInstallRequest& req) {
    // The pattern has no dot, so ".." can't pass as a segment and lead out of the document root.
    static const RE2 segmentPattern(R"(^[a-zA-Z0-9_\-]+$)");
    static const RE2 versionPattern(R"(^[0-9]+\.[0-9]+\.[0-9]+$)");
    if (!patterns::matches(patterns::cmsUsernamePattern(), req.linuxUsername)) {
        return PSRefusal{400, "invalid_user", "Ungültiger Linux-User"};
    }
    if (!patterns::matches(patterns::dbNamePattern(), req.dbName)) {
        return PSRefusal{400, "invalid_db_name", "Ungültiger Datenbankname"};
    }
    auto site = psCheckSite(base, req.linuxUsername, req.documentRoot);
    if (auto* refusal = std::get_if<PSRefusal>(&site)) return *refusal;
    auto& [home, root] = std::get<PSSite>(site);
    const std::string subPath = psCleanSubPath(req.psPath);
    // An empty segment is let through because an empty sub-path stands for the document root
    // itself.
    for (std::string_view segment : text::splitOn(subPath, '/')) {
        if (!segment.empty() && !RE2::FullMatch(segment, segmentPattern)) {
            return PSRefusal{400, "invalid_path", "Ungültiger Installationspfad"};
        }
    }
    std::string installDir = subPath.empty() ? root : root + "/" + subPath;
    if (installDir != root && !installDir.starts_with(root + "/")) {
        return PSRefusal{400, "invalid_path", "Installationspfad außerhalb des Webroots"};
    }
    // The default is set before the check. The check admits digits and dots only, since the
    // version becomes part of the download address.
    if (req.version.empty()) req.version = "8.2.1";
    if (!RE2::FullMatch(req.version, versionPattern)) {
        return PSRefusal{400, "invalid_version", "Ungültige PrestaShop-Version"};
    }
    // The domain becomes part of a path and of the installer's options.
    if (!patterns::matches(patterns::domainNamePattern(), req.domain)) {
        return PSRefusal{400, "invalid_domain", "Ungültige Domain"};
    }
    if (req.language.empty()) req.language = "en";
    if (req.country.empty()) req.country = "us";
    if (req.adminFirst.empty()) req.adminFirst = "Admin";
    if (req.adminLast.empty()) req.adminLast = "User";
    return PSInstallPlan{std::move(home), std::move(root), subPath, std::move(installDir)};
}

// The version stands in both the release tag and the file name: 8.2.1 ends in
// "8.2.1/prestashop_8.2.1.zip".
std::string psReleaseUrl(std::string_view origin, std::string_view version) {
    return fmt::format("{}/PrestaShop/PrestaShop/releases/download/{}/prestashop_{}.zip", origin,
                       version, version);
}

std::string summarizeErrorOutput(std::string_view output) {
    std::string line = text::lastLine(output);
    if (line.empty()) return "unbekannter Fehler";
    if (line.size() > 300) line.resize(300);
    return line;
}

}  // namespace tamrel::prestashop
