#include "sitetools/webconf/htpasswd_handler.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/config_value.hpp"
#include "sitetools/webconf/htpasswd_hash.hpp"
#include "sitetools/webconf/htpasswd_snippet_write.hpp"
#include "sitetools/webconf/password_file.hpp"
#include "sitetools/webconf/protected_path.hpp"

namespace tamrel::sitetools {

namespace {

struct HtpasswdUser {
    std::string Username;
    std::string Password;
    static constexpr auto fields() {
        return std::tuple{field("username", &HtpasswdUser::Username),
                          field("password", &HtpasswdUser::Password)};
    }
};

struct HtpasswdCreateRequest {
    std::string Username;
    std::string Domain;
    std::string Path;
    std::string Realm;
    std::vector<HtpasswdUser> Users;
    static constexpr auto fields() {
        using R = HtpasswdCreateRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("domain", &R::Domain), requiredField("path", &R::Path),
                          requiredField("realm", &R::Realm), requiredField("users", &R::Users)};
    }
};

struct HtpasswdDeleteRequest {
    std::string Username;
    std::string Path;
    static constexpr auto fields() {
        return std::tuple{requiredField("username", &HtpasswdDeleteRequest::Username),
                          requiredField("path", &HtpasswdDeleteRequest::Path)};
    }
};

struct HtpasswdToggleRequest {
    std::string Username;
    std::string Domain;
    std::string Path;
    std::string Realm;
    bool Active = false;
    static constexpr auto fields() {
        using R = HtpasswdToggleRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("domain", &R::Domain), requiredField("path", &R::Path),
                          field("realm", &R::Realm), field("active", &R::Active)};
    }
};

bool checkUsername(http::Context& ctx, const std::string& user) {
    if (patterns::matches(patterns::customerUsernamePattern(), user)) return true;
    ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
    return false;
}

bool checkSnippetValues(http::Context& ctx, std::string_view path, std::string_view realm,
                        std::string_view domain) {
    const auto fits = [](std::string_view what, std::string_view value) {
        return text::checkConfigValue(what, value, text::ConfigSyntax::nginx, text::ValueForm::text)
            .has_value();
    };
    if (fits("path", path) && fits("realm", realm) && fits("domain", domain)) return true;
    ctx.envelope(400, nullptr, "invalid characters in path, realm or domain",
                 "Pfad, Realm oder Domain enthält ungültige Zeichen");
    return false;
}

// The password file's lines, or the answer 500 for the first password that cannot be hashed.
std::optional<std::string> passwordLines(http::Context& ctx,
                                         const std::vector<HtpasswdUser>& users) {
    std::string lines;
    for (const HtpasswdUser& entry : users) {
        auto hash = bcryptHTPasswd(entry.Password);
        if (!hash) {
            logError("failed to hash htpasswd password",
                     {{"error", hash.error()}, {"htpasswd_user", entry.Username}});
            ctx.envelope(500, nullptr, hash.error().text(),
                         "Passwort-Hash konnte nicht erstellt werden");
            return std::nullopt;
        }
        lines += fmt::format("{}:{}\n", entry.Username, *hash);
    }
    // An empty list still writes a line of its own: a file nobody can log in with.
    if (lines.empty()) lines = "\n";
    return lines;
}

}  // namespace

void HtpasswdHandler::Create(http::Context& ctx) const {
    auto req = ctx.bindJson<HtpasswdCreateRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!checkUsername(ctx, req->Username)) return;
    for (const HtpasswdUser& entry : req->Users) {
        if (!patterns::matches(patterns::htpasswdUserPattern(), entry.Username)) {
            return ctx.envelope(400, nullptr, "invalid htpasswd username: " + entry.Username,
                                "Benutzername enthält ungültige Zeichen");
        }
    }
    const std::string path = normalizeProtectedPath(req->Path);
    const std::string hash = pathHash(path);
    const std::string passwordFile = htpasswdFilePath(req->Username, hash);
    if (!checkSnippetValues(ctx, path, req->Realm, req->Domain)) return;
    std::optional<std::string> lines = passwordLines(ctx, req->Users);
    if (!lines) return;

    auto prior = capturePasswordFile(req->Username, hash);
    if (!prior) {
        logError("failed to write htpasswd file",
                 {{"error", prior.error()}, {"path", passwordFile}});
        return ctx.envelope(500, nullptr, prior.error().text(),
                            "htpasswd-Datei konnte nicht geschrieben werden");
    }
    if (auto written = writePasswordFile(req->Username, hash, *lines); !written) {
        logError("failed to write htpasswd file",
                 {{"error", written.error()}, {"path", passwordFile}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "htpasswd-Datei konnte nicht geschrieben werden");
    }
    std::error_code ec;
    if (std::filesystem::create_directories(nginx::htpasswdDir(), ec))
        ::chmod(nginx::htpasswdDir(), 0755);
    if (ec) {
        const std::string error = ec.message();
        logError("failed to create htpasswd.d directory", {{"error", error}});
        return ctx.envelope(500, nullptr, error,
                            "htpasswd.d-Verzeichnis konnte nicht erstellt werden");
    }
    const std::string snippetPath = htpasswdSnippetPath(req->Username, hash);
    const std::string snippet = buildHtpasswdSnippet(req->Domain, path, req->Realm, passwordFile);
    if (auto applied = writeHtpasswdSnippetValidated(*cfg, snippetPath, snippet); !applied) {
        if (auto restored = restorePriorFile(*prior); !restored) {
            logError("failed to put back htpasswd file",
                     {{"error", restored.error()}, {"path", passwordFile}});
        }
        logError("htpasswd create: nginx validation/reload failed (rolled back)",
                 {{"error", applied.error()}, {"path", snippetPath}});
        return ctx.envelope(500, nullptr, applied.error().text(),
                            "Nginx-Prüfung fehlgeschlagen — Verzeichnisschutz nicht eingerichtet "
                            "(Änderung zurückgerollt)");
    }
    logInfo("htpasswd protection created", {{"username", req->Username},
                                            {"path", path},
                                            {"webserver", "nginx"},
                                            {"user_count", req->Users.size()}});
    ctx.envelope(201,
                 Json{{"username", req->Username},
                      {"path", path},
                      {"htpasswd_file", passwordFile},
                      {"snippet_path", snippetPath}},
                 nullptr, "Verzeichnisschutz erfolgreich eingerichtet");
}

void HtpasswdHandler::Delete(http::Context& ctx) const {
    auto req = ctx.bindJson<HtpasswdDeleteRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!checkUsername(ctx, req->Username)) return;
    const std::string path = normalizeProtectedPath(req->Path);
    const std::string hash = pathHash(path);

    if (auto removed = removePasswordFile(req->Username, hash); !removed) {
        logError("failed to remove htpasswd file",
                 {{"error", removed.error()}, {"path", htpasswdFilePath(req->Username, hash)}});
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "htpasswd-Datei konnte nicht gelöscht werden");
    }
    const std::string snippetPath = htpasswdSnippetPath(req->Username, hash);
    std::error_code ec;
    std::filesystem::remove(snippetPath, ec);
    if (ec) {
        const std::string error = fmt::format("remove {}: {}", snippetPath, ec.message());
        logError("failed to remove nginx htpasswd snippet",
                 {{"error", error}, {"path", snippetPath}});
        return ctx.envelope(500, nullptr, error, "Nginx-Snippet konnte nicht gelöscht werden");
    }
    if (auto reloaded = reloadActiveWebserver(*cfg); !reloaded) {
        logError("failed to reload nginx after htpasswd delete", {{"error", reloaded.error()}});
        return ctx.envelope(500, nullptr, reloaded.error().text(),
                            "Nginx konnte nicht neu geladen werden");
    }
    logInfo("htpasswd protection removed",
            {{"username", req->Username}, {"path", path}, {"webserver", "nginx"}});
    ctx.envelope(200, nullptr, nullptr, "Verzeichnisschutz erfolgreich entfernt");
}

void HtpasswdHandler::Toggle(http::Context& ctx) const {
    auto req = ctx.bindJson<HtpasswdToggleRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!checkUsername(ctx, req->Username)) return;
    const std::string path = normalizeProtectedPath(req->Path);
    const std::string hash = pathHash(path);
    const std::string snippetPath = htpasswdSnippetPath(req->Username, hash);
    if (!checkSnippetValues(ctx, path, req->Realm, req->Domain)) return;

    std::string snippet = disabledHtpasswdSnippet(path);
    if (req->Active) {
        if (!passwordFileExists(req->Username, hash)) {
            return ctx.envelope(
                409, nullptr, "htpasswd_file_missing",
                "Die htpasswd-Datei existiert nicht mehr. Bitte Schutz neu erstellen.");
        }
        snippet = buildHtpasswdSnippet(req->Domain, path, req->Realm,
                                       htpasswdFilePath(req->Username, hash));
    }
    if (auto applied = writeHtpasswdSnippetValidated(*cfg, snippetPath, snippet); !applied) {
        logError("htpasswd toggle: nginx validation/reload failed (rolled back)",
                 {{"error", applied.error()}, {"path", snippetPath}});
        return ctx.envelope(500, nullptr, applied.error().text(),
                            "Nginx-Prüfung fehlgeschlagen — Änderung zurückgerollt");
    }
    logInfo("htpasswd protection toggled",
            {{"username", req->Username}, {"path", path}, {"active", req->Active}});
    ctx.envelope(200, nullptr, nullptr, "Verzeichnisschutz aktualisiert");
}

}  // namespace tamrel::sitetools
