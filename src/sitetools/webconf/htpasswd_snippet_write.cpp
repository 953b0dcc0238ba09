#include "sitetools/webconf/htpasswd_snippet_write.hpp"

#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel::sitetools {

namespace {

void putBack(const PriorFile& prior) {
    if (auto restored = restorePriorFile(prior); !restored) {
        logError("failed to put back htpasswd snippet",
                 {{"error", restored.error()}, {"path", prior.path}});
    }
}

}  // namespace

Result<void> writeHtpasswdSnippetValidated(const Config& cfg, const std::string& snippetPath,
                                           std::string_view content) {
    // A snippet that cannot be read counts as absent.
    PriorFile prior = capturePriorFile(snippetPath).value_or(PriorFile{.path = snippetPath});
    if (auto written = fs::writeFile(snippetPath, content, {.mode = 0644, .keepExisting = true});
        !written) {
        return wrap("write snippet", written.error());
    }
    if (auto tested = nginxTest(); !tested) {
        putBack(prior);
        return wrap("nginx validation failed (rolled back)", tested.error());
    }
    if (auto reloaded = reloadActiveWebserver(cfg); !reloaded) {
        putBack(prior);
        return reloaded;
    }
    return {};
}

}  // namespace tamrel::sitetools
