#include "startup/nginx/nginx_perf_tuning.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/owner_mode.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/group_id.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_file_edits.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "startup/nginx/nginx_vhost_includes.hpp"
#include "startup/nginx/nginx_worker_tuning.hpp"

namespace tamrel::startup {

namespace {

constexpr const char* nginxCacheRoot = "/var/cache/nginx";

// nginx workers (www-data) fill the cache; nobody else may read cached pages. Failures are not
// reported: nginx's test names a cache directory it cannot use.
void ensureFastcgiCacheDir() {
    ::mkdir(nginxCacheRoot, 0755);
    ::chmod(nginxCacheRoot, 0755);
    if (::mkdir(fastcgiCacheDir, 0700) != 0 && errno != EEXIST) return;
    auto wwwData = host::lookupUserAccount("www-data");
    std::optional<gid_t> wwwDataGroup = host::groupId("www-data");
    if (!wwwData || !wwwDataGroup) return;
    // The workers can plant links and hard links in the tree; the walk follows neither. The
    // directory itself is the anchor, as the workers cannot replace it: a cache mounted there
    // (tmpfs) is still handed over.
    (void)fs::chownTreeBeneath(fastcgiCacheDir, fastcgiCacheDir,
                               {.uid = wwwData->uid, .gid = *wwwDataGroup});
}

}  // namespace

const std::string_view nginxTuningText =
    "# Managed by tamrel: nginx performance tuning. Do not edit; the agent regenerates this\n"
    "# file at every start.\n"
    "\n"
    "# Cache open file descriptors and stat() results across all sites.\n"
    "open_file_cache max=100000 inactive=60s;\n"
    "open_file_cache_valid 30s;\n"
    "open_file_cache_min_uses 2;\n"
    "open_file_cache_errors on;\n"
    "\n"
    "# FastCGI micro-cache zone; the WordPress and Joomla toolkits switch it on per site.\n"
    "fastcgi_cache_path /var/cache/nginx/tamrel-fcgi levels=1:2 keys_zone=tamrel_fcgi:100m "
    "max_size=2g inactive=60m use_temp_path=off;\n"
    "\n"
    "# The cache key varies by the visitor's language cookie: multilingual sites set one on every\n"
    "# response, and one cache entry per language keeps a page in one language from being served\n"
    "# to visitors of another. Covers the common WordPress language plugins (Polylang, WPML) and\n"
    "# our own vx_lang cookie.\n"
    "map $http_cookie $tamrel_cache_lang {\n"
    "    default                                                            \"\";\n"
    "    \"~*(?:^|[;\\s])vx_lang=(?<vxl>[a-zA-Z_-]{2,12})\"                   \"|l=$vxl\";\n"
    "    \"~*(?:^|[;\\s])pll_language=(?<pll>[a-zA-Z_-]{2,12})\"              \"|l=$pll\";\n"
    "    \"~*(?:^|[;\\s])_icl_current_language=(?<icl>[a-zA-Z_-]{2,12})\"     \"|l=$icl\";\n"
    "    \"~*(?:^|[;\\s])wp-wpml_current_language=(?<wpml>[a-zA-Z_-]{2,12})\" \"|l=$wpml\";\n"
    "}\n"
    "fastcgi_cache_key \"$scheme$request_method$host$request_uri$tamrel_cache_lang\";\n";

void RunNginxPerfTuning(const Config&) {
    ensureFastcgiCacheDir();
    const bool workersTuned = ensureNginxWorkerTuning();
    // Reloads nginx itself when it changes an include.
    ensureNginxVhostIncludes();
    const std::string tuningConf = nginx::perfTuningConf();
    std::vector<nginx::FileEdit> edits;
    if (auto current = fs::readFile(tuningConf); !current || *current != nginxTuningText) {
        edits.push_back({.path = tuningConf, .text = std::string(nginxTuningText)});
    }
    // A reload costs every worker its connections and caches: nginx already runs what is there,
    // so only a new tuning file or new worker settings are tested and taken up.
    auto applied = nginx::applyFileEdits(
        edits,
        [](const std::string& path, const Error& error) {
            logWarn("nginx perf tuning: write failed", {{"path", path}, {"error", error}});
        },
        {.apply = [workersTuned] { return workersTuned; }});
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        if (refusal.step != ServiceRefusal::Step::check) {
            logWarn("nginx perf tuning: write failed",
                    {{"path", tuningConf}, {"error", refusal.error}});
            return;
        }
        logError("nginx perf tuning: nginx -t failed, not reloading", {{"output", refusal.said}});
        return;
    }
    if (!applied->written.empty())
        logInfo("nginx perf tuning: wrote config", {{"path", tuningConf}});
    if (applied->failedReload) {
        logWarn("nginx perf tuning: reload failed", {{"error", applied->failedReload->error}});
    }
}

}  // namespace tamrel::startup
