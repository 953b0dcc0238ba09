#include "sites/directives/htaccess_import.hpp"

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/txn/refusal_answer.hpp"
#include "sites/directives/custom_directive_rules.hpp"
#include "sites/directives/custom_directives_file.hpp"
#include "sites/directives/htaccess_import_block.hpp"
#include "sites/htaccess/translate.hpp"

namespace tamrel::sites {

Outcome<HtaccessImport> importHtaccess(const std::string& webRoot, const std::string& home,
                                       const std::string& user, const std::string& docRoot,
                                       bool dryRun, std::string_view reloadCommand,
                                       const std::string& dir) {
    // Read as root beneath the customer's home: a link on the way, anything but a regular file
    // (a FIFO would block the request for good) or a file too large for an .htaccess is refused.
    auto htaccess = fs::readCustomerFile(home, docRoot + "/.htaccess");
    if (!htaccess && errorIs(htaccess.error(), ErrorCode::notFound)) return HtaccessImport{};
    if (!htaccess) return tamrel::refuse(400, htaccess.error().text(), "");

    htaccess::Translation t = htaccess::Translate(*htaccess);
    HtaccessImport result{.Found = true, .Applied = false, .Nginx = t.nginx, .Warnings = {}};
    if (!t.untranslated.empty()) {
        result.Warnings.push_back(fmt::format(
            "{} line(s) in .htaccess could not be automatically translated and need manual "
            "review:",
            t.untranslated.size()));
        result.Warnings.insert(result.Warnings.end(), t.untranslated.begin(), t.untranslated.end());
    }
    if (t.nginx.empty() || dryRun) return result;

    if (auto ok = checkCustomDirectives(t.nginx, {webRoot, user}); !ok) {
        result.Warnings.push_back(
            "Translated .htaccess produced invalid nginx config, discarded: " + ok.error().text());
        return result;
    }
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return tamrel::refuse(409, fmt::format("another request is changing customer {}", user),
                              "Site change already in progress");
    }
    auto saved = saveCustomDirectives(
        user, mergeHtaccessBlock(readCustomDirectives(user, dir), t.nginx), reloadCommand, dir);
    if (!saved) {
        // A translation nginx refuses or does not take up is put back, and the import still
        // answers 200 with the failure among its warnings.
        Refusal answer = answerFor(
            saved.error(),
            {.write = {500, "Konnte custom.d-Datei nicht schreiben"},
             .check = {.status = 200,
                       .context = "Translated .htaccess produced invalid nginx config, discarded"},
             .reload = {.status = 200,
                        .context = "nginx reload failed after applying translated .htaccess, "
                                   "discarded"}});
        if (answer.status != 200) return std::unexpected(std::move(answer));
        result.Warnings.push_back(std::move(answer.error));
        return result;
    }
    logInfo("htaccess imported into custom nginx directives", {{"username", user}});
    result.Applied = true;
    return result;
}

}  // namespace tamrel::sites
