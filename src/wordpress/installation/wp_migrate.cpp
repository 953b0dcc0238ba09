/*
 * Handles the upload of a site backup: it checks the multipart form, locates the target directory
 * and hands the archive's descriptor to migrateWPSite together with the new database and URL
 * settings. The form checks come first, so an incomplete request is answered with 400 before a
 * site is looked up or a file unpacked.
 */
#include <algorithm>
#include <array>

#include "core/http/context.hpp"
#include "core/http/multipart.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/installation/wp_site_migration.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// wp_path is not listed, since an empty one falls back to "/".
constexpr std::array<const char*, 7> requiredMigrationFields = {
    "linux_username", "document_root", "old_url", "new_url", "db_name", "db_user", "db_password"};

}  // namespace

void WordPressHandler::MigrateFromBackup(http::Context& ctx) const {
    if (!text::trimSpace(ctx.header("Content-Type")).starts_with("multipart/form-data")) {
        return ctx.envelope(400, nullptr, "request Content-Type isn't multipart/form-data",
                            "Ungültiger Upload");
    }
    // The upload is spooled to an unnamed temporary file, gone with the form on every path.
    auto form = http::readMultipartForm(ctx);
    if (!form) {
        return ctx.envelope(400, nullptr, form.error().text(),
                            "Upload konnte nicht gelesen werden");
    }
    // A field that was not sent and one sent empty both read as "", so the check below treats them
    // alike.
    auto value = [&](const char* name) { return std::string(form->value(name).value_or("")); };
    if (std::ranges::any_of(requiredMigrationFields,
                            [&](const char* name) { return value(name).empty(); })) {
        return ctx.envelope(400, nullptr, "missing fields",
                            "Pflichtfelder: linux_username, document_root, old_url, new_url, "
                            "db_name, db_user, db_password");
    }
    if (form->files.empty()) {
        return ctx.envelope(400, nullptr, "no file", "Keine Backup-Datei empfangen");
    }
    // With several uploaded files the last one is taken, whatever its field is called. The check
    // above guarantees that there is one.
    const http::FormFile& archive = form->files.back();
    std::string wpPath = value("wp_path");
    auto site = locate(ctx, {.linuxUsername = value("linux_username"),
                             .documentRoot = value("document_root"),
                             .wpPath = wpPath.empty() ? "/" : wpPath});
    if (!site) return;
    // The descriptor still belongs to the form, which therefore has to live until migrateWPSite
    // returns. The stop token lets the unpacking and the database import end early.
    auto migrated = migrateWPSite(*site, config().webRoot, archive.content.get(),
                                  {.oldUrl = value("old_url"),
                                   .newUrl = value("new_url"),
                                   .dbName = value("db_name"),
                                   .dbUser = value("db_user"),
                                   .dbPassword = value("db_password")},
                                  {.maxEntryBytes = config().siteImport.maxFileBytes,
                                   .maxTotalBytes = config().siteImport.maxBytes,
                                   .stop = ctx.stopToken()});
    if (!migrated) return answerRefusal(ctx, migrated.error());
    ctx.envelope(200, tamrel::toJson(*migrated), nullptr, "Migration abgeschlossen");
}

}  // namespace tamrel::wordpress
