/*
 * Sets up, removes and switches the password protection of a customer's directory. Each change
 * normalises the path and hashes it, and from the hash finds the same password file and snippet
 * again, so no record of a protection is kept here. Creating writes the password file before the
 * snippet that refers to it; toggling rewrites the snippet alone. Failures are logged here with
 * their details and go back to the route as refusals with a message for the user.
 */
#include "sitetools/webconf/protection_changes.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/customer/dropin_dirs.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "sitetools/webconf/htpasswd_hash.hpp"
#include "sitetools/webconf/htpasswd_snippet_write.hpp"
#include "sitetools/webconf/password_file.hpp"

namespace tamrel::sitetools {

namespace {

// The customer's folder of protection snippets, made when missing.
Outcome<> makeSnippetFolder(const std::string& user, const ProtectionDirs& dirs) {
    if (auto made = customer::makeCustomerDropinDir(dirs.snippetDir, user); !made) {
        const std::string error = made.error().text();
        logError("failed to create htpasswd.d directory", {{"error", error}});
        return refuse(500, error, "htpasswd.d-Verzeichnis konnte nicht erstellt werden");
    }
    return {};
}

// The password file's lines, or the refusal for the first password that cannot be hashed.
Outcome<std::string> passwordLines(const std::vector<HtpasswdUser>& users) {
    // One "name:hash" line for each login, in the order given; a name listed twice gets two lines.
    // The first failure drops the whole text, so a file with some of the logins missing is never
    // written.
    std::string lines;
    for (const HtpasswdUser& entry : users) {
        auto hash = bcryptHTPasswd(entry.Password);
        if (!hash) {
            logError("failed to hash htpasswd password",
                     {{"error", hash.error()}, {"htpasswd_user", entry.Username}});
            return refuse(500, hash.error().text(), "Passwort-Hash konnte nicht erstellt werden");
        }
        // The colon and the newline are the file's separators, so this relies on the route having
        // checked the names.
        lines += fmt::format("{}:{}\n", entry.Username, *hash);
    }
    // An empty list still writes a line of its own: a file nobody can log in with.
    if (lines.empty()) lines = "\n";
    return lines;
}

}  // namespace

Outcome<ProtectionCreated> createProtection(const Config& cfg, const HtpasswdCreateRequest& req,
                                            const ProtectionDirs& dirs) {
    const std::string path = normalizeProtectedPath(req.Path);
    const std::string hash = pathHash(path);
    const std::string passwordFile = htpasswdFilePath(req.Username, hash, dirs);
    // Hashing comes before any change on disk, so a password that cannot be hashed leaves an
    // existing protection as it was.
    auto lines = passwordLines(req.Users);
    if (!lines) return std::unexpected(lines.error());

    const char* writeFailed = "htpasswd-Datei konnte nicht geschrieben werden";
    // Has to run before the write: afterwards it would capture the new lines, and the undo would
    // put those back instead of the old ones.
    auto prior = capturePasswordFile(req.Username, hash, dirs);
    if (!prior) {
        logError("failed to write htpasswd file",
                 {{"error", prior.error()}, {"path", passwordFile}});
        return refuse(500, prior.error().text(), writeFailed);
    }
    // Written before the snippet goes live, so nginx is not pointed at a password file that has
    // yet to be made.
    if (auto written = writePasswordFile(req.Username, hash, *lines, dirs); !written) {
        logError("failed to write htpasswd file",
                 {{"error", written.error()}, {"path", passwordFile}});
        return refuse(500, written.error().text(), writeFailed);
    }
    if (auto made = makeSnippetFolder(req.Username, dirs); !made)
        return std::unexpected(made.error());
    // Path and text are both fixed before the change starts; the snippet names the password file
    // by the same path that was written above.
    const std::string snippetPath = htpasswdSnippetPath(req.Username, hash, dirs);
    const std::string snippet = buildHtpasswdSnippet(req.Domain, path, req.Realm, passwordFile);
    // The password file lies in the customer's home, so it was captured without following a
    // link and goes back by name, as the snippet's change's own undo.
    const ServiceRules plan{.service = "htpasswd", .undoOwn = [&] {
                                // A failed restore is just logged, because the caller is already
                                // being told of the snippet's failure. The lambda holds references
                                // to locals of this function, so the plan must not outlive the
                                // call.
                                if (auto restored = restorePriorFile(*prior); !restored) {
                                    logError("failed to put back htpasswd file",
                                             {{"error", restored.error()}, {"path", passwordFile}});
                                }
                            }};
    // The snippet write brings its own test and reload, so a refusal by nginx arrives here as a
    // failed write and sets off the undo of the password file.
    auto applied = applyServiceChange(
        plan, writing([&] { return writeHtpasswdSnippetValidated(cfg, snippetPath, snippet); }));
    if (!applied) {
        const Error& error = applied.error().error;
        logError("htpasswd create: nginx validation/reload failed (rolled back)",
                 {{"error", error}, {"path", snippetPath}});
        return refuse(500, error.text(),
                      "Nginx-Prüfung fehlgeschlagen — Verzeichnisschutz nicht eingerichtet "
                      "(Änderung zurückgerollt)");
    }
    logInfo("htpasswd protection created", {{"username", req.Username},
                                            {"path", path},
                                            {"webserver", "nginx"},
                                            {"user_count", req.Users.size()}});
    return ProtectionCreated{.username = req.Username,
                             .path = path,
                             .htpasswdFile = passwordFile,
                             .snippetPath = snippetPath};
}

Outcome<> removeProtection(const Config& cfg, const std::string& user, const std::string& path,
                           const ProtectionDirs& dirs) {
    const std::string normalized = normalizeProtectedPath(path);
    const std::string hash = pathHash(normalized);
    // The password file goes first, and a failure here leaves the snippet untouched. Should the
    // snippet's removal fail afterwards, the directory stays closed: nginx accepts no login while
    // the file it names is missing.
    if (auto removed = removePasswordFile(user, hash, dirs); !removed) {
        logError("failed to remove htpasswd file",
                 {{"error", removed.error()}, {"path", htpasswdFilePath(user, hash, dirs)}});
        return refuse(500, removed.error().text(), "htpasswd-Datei konnte nicht gelöscht werden");
    }
    const std::string snippetPath = htpasswdSnippetPath(user, hash, dirs);
    // The snippet stays removed whatever nginx says.
    auto removed = nginx::applyChange(
        {.label = "htpasswd snippet removal", .reload = {.by = nginx::Reload::unit}},
        writing([&]() -> Result<void> {
            std::error_code ec;
            // For a missing file this overload returns false and leaves ec clear, so removing a
            // protection twice succeeds; ec is set just for real failures, such as a lack of
            // permission.
            std::filesystem::remove(snippetPath, ec);
            if (ec) return failf("remove {}: {}", snippetPath, ec.message());
            return {};
        }));
    if (!removed) {
        // One answer serves both the check and the reload: in either case the snippet is already
        // gone and what remains undone is nginx taking up the change.
        const StepAnswer notReloaded{.message = "Nginx konnte nicht neu geladen werden",
                                     .log = [](const ServiceRefusal& refusal) {
                                         logError("failed to reload nginx after htpasswd delete",
                                                  {{"error", refusal.error}});
                                     }};
        // The write step has a message of its own because there the snippet may still be in place.
        // Its log lambda refers to the local snippetPath, which lives until this return is done.
        return refuseFor(removed.error(),
                         {.write = {.message = "Nginx-Snippet konnte nicht gelöscht werden",
                                    .log =
                                        [&snippetPath](const ServiceRefusal& refusal) {
                                            logError(
                                                "failed to remove nginx htpasswd snippet",
                                                {{"error", refusal.error}, {"path", snippetPath}});
                                        }},
                          .check = notReloaded,
                          .reload = notReloaded});
    }
    logInfo("htpasswd protection removed",
            {{"username", user}, {"path", normalized}, {"webserver", "nginx"}});
    return {};
}

Outcome<> toggleProtection(const Config& cfg, const HtpasswdToggleRequest& req,
                           const ProtectionDirs& dirs) {
    const std::string path = normalizeProtectedPath(req.Path);
    const std::string hash = pathHash(path);
    const std::string snippetPath = htpasswdSnippetPath(req.Username, hash, dirs);
    // Starts from the disabled text and replaces it when the protection is switched on. Both forms
    // go to the same path, so a directory has one snippet whichever state it is in.
    std::string snippet = disabledHtpasswdSnippet(path);
    if (req.Active) {
        // Checked here because nginx's configuration test would not notice: nginx opens the
        // password file when a request comes in, not when it loads the configuration.
        if (!passwordFileExists(req.Username, hash, dirs)) {
            return refuse(409, "htpasswd_file_missing",
                          "Die htpasswd-Datei existiert nicht mehr. Bitte Schutz neu erstellen.");
        }
        snippet = buildHtpasswdSnippet(req.Domain, path, req.Realm,
                                       htpasswdFilePath(req.Username, hash, dirs));
    }
    // Needed for switching off too, since the disabled form is also written as a file in this
    // folder.
    if (auto made = makeSnippetFolder(req.Username, dirs); !made)
        return std::unexpected(made.error());
    // No undo of our own is passed, unlike in createProtection, because the password file is not
    // changed here.
    if (auto applied = writeHtpasswdSnippetValidated(cfg, snippetPath, snippet); !applied) {
        logError("htpasswd toggle: nginx validation/reload failed (rolled back)",
                 {{"error", applied.error()}, {"path", snippetPath}});
        return refuse(500, applied.error().text(),
                      "Nginx-Prüfung fehlgeschlagen — Änderung zurückgerollt");
    }
    logInfo("htpasswd protection toggled",
            {{"username", req.Username}, {"path", path}, {"active", req.Active}});
    return {};
}

}  // namespace tamrel::sitetools
