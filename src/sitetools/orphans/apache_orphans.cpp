#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/apache/apache_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"
#include "sitetools/orphans/orphan_handler.hpp"

namespace tamrel::sitetools {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view vhostSuffix = ".conf";

struct ListApacheOrphansRequest {
    std::vector<std::string> knownDomains;
    static constexpr auto fields() {
        return std::tuple{requiredField("known_domains", &ListApacheOrphansRequest::knownDomains)};
    }
};

struct CleanupApacheOrphanRequest {
    std::string domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &CleanupApacheOrphanRequest::domain)};
    }
};

bool isFixedSite(std::string_view name) {
    return name == "000-default" || name == "default-ssl";
}

}  // namespace

void SiteHandler::ListApacheOrphans(http::Context& ctx) const {
    auto req = ctx.bindJson<ListApacheOrphansRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    std::error_code ec;
    stdfs::directory_iterator dir(apache::sitesAvailableDir(), ec);
    if (ec) return ctx.envelope(200, Json::array(), nullptr, "OK");
    std::vector<stdfs::directory_entry> entries;
    for (const auto& entry : dir) entries.push_back(entry);
    std::ranges::sort(entries, {}, [](const auto& e) { return e.path().filename().string(); });

    std::set<std::string> known;
    for (const std::string& domain : req->knownDomains) known.insert(text::toLowerAscii(domain));
    Json orphans = Json::array();
    for (const auto& entry : entries) {
        const std::string file = entry.path().filename().string();
        std::error_code typeError;
        if (entry.is_directory(typeError) || !file.ends_with(vhostSuffix)) continue;
        const std::string domain = file.substr(0, file.size() - vhostSuffix.size());
        if (isFixedSite(domain) || known.contains(text::toLowerAscii(domain))) continue;
        struct stat st {};
        const std::string path = entry.path().string();
        const std::int64_t size = ::lstat(path.c_str(), &st) == 0 ? st.st_size : 0;
        const std::string enabled = fmt::format("{}/{}", apache::sitesEnabledDir(), file);
        orphans.push_back(Json{{"domain", domain},
                               {"available_path", path},
                               {"enabled", ::lstat(enabled.c_str(), &st) == 0},
                               {"size_bytes", size}});
    }
    logInfo("apache orphan scan", {{"known_domains", known.size()},
                                   {"vhost_files", entries.size()},
                                   {"orphans", orphans.size()}});
    ctx.envelope(200, std::move(orphans), nullptr, "OK");
}

void SiteHandler::CleanupApacheOrphan(http::Context& ctx) const {
    auto req = ctx.bindJson<CleanupApacheOrphanRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    const std::string& domain = req->domain;
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid_domain", "Invalid domain");
    }
    const std::string path =
        fmt::format("{}/{}{}", apache::sitesAvailableDir(), domain, vhostSuffix);
    auto cleaned =
        applyNginxChange(*state->cfg, "apache-orphan-cleanup " + domain, [&]() -> Result<void> {
            (void)exec::runChecked({"a2dissite", domain}, {.capture = exec::Capture::combined});
            if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                return failf("remove {}: {}", path, std::strerror(errno));
            }
            return {};
        });
    if (!cleaned) {
        return ctx.envelope(500, nullptr, cleaned.error().text(), "Cleanup fehlgeschlagen");
    }
    logInfo("apache orphan cleaned up", {{"domain", domain}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::sitetools
