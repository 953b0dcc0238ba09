/*
 * Lists, installs, removes and toggles the extensions of a Joomla installation. Listing and
 * toggling go straight to the extensions table with the site's own database account, while
 * installing and removing run Joomla's command line. An install takes its package from a URL or
 * from a file of the customer, has the customer copy it into the installation's tmp directory and
 * gives that copy to the installer. A downloaded package belongs to a local object that deletes it
 * when the handler returns.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <tuple>

#include <fmt/format.h>

#include "core/exec/customer_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "joomla/joomla_cli.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_download.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/joomla_tables.hpp"

namespace tamrel::joomla {

namespace {

// Neither url nor path is required by the binding; the handler asks for at least one, and url wins
// when both are given.
struct JoomlaInstallExtensionRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string url;
    std::string path;
    static constexpr auto fields() {
        using R = JoomlaInstallExtensionRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath), field("url", &R::url),
                          field("path", &R::path)};
    }
};

// Shared by remove and toggle. The action is optional here because only toggle reads it, and
// toggle checks it itself.
struct JoomlaExtensionIdRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    // Being an integer, it can be put into the SQL text and the command line without quoting.
    long long extensionId = 0;
    std::string action;
    static constexpr auto fields() {
        using R = JoomlaExtensionIdRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("extension_id", &R::extensionId),
                          field("action", &R::action)};
    }
};

// Works for each request type with these three members, and gives the form locate takes.
JoomlaDetailsRequest whereOf(const auto& req) {
    return {.linuxUsername = req.linuxUsername,
            .documentRoot = req.documentRoot,
            .joomlaPath = req.joomlaPath};
}

// The package a URL install downloads into: root's own file in the temporary directory, made new
// (never through a name someone placed there), readable by the customer who copies it.
struct DownloadedPackage {
    std::string path;
    fs::UniqueFd fd;
    // An open descriptor means that this object created the file. When creation failed because the
    // name was taken, the descriptor is empty and the other file is left alone; the same test
    // skips installs from a path. The descriptor itself closes after this body has run.
    ~DownloadedPackage() {
        if (fd) ::unlink(path.c_str());
    }
};

Result<void> createPackageFile(DownloadedPackage& package) {
    // An empty TMPDIR counts as unset, as it would otherwise put the file into the root directory.
    const char* dir = std::getenv("TMPDIR");
    package.path =
        fmt::format("{}/joomla-ext-{}.zip", dir != nullptr && *dir != '\0' ? dir : "/tmp",
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
    package.fd.reset(
        ::open(package.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!package.fd) return std::unexpected(fs::sysError("create", package.path, errno));
    // The umask can take bits from the mode given to open: with 077 the file would get 0600 and
    // the customer could not read it. fchmod sets 0644 whatever the umask. If it fails, the
    // descriptor is already stored, so the destructor still removes the file.
    if (::fchmod(package.fd.get(), 0644) != 0) {
        return std::unexpected(fs::sysError("chmod", package.path, errno));
    }
    return {};
}

// A package path the customer named: a regular file inside its home, reached without a link.
bool runsAsCustomer(const JoomlaSite& site, const std::vector<std::string>& argv) {
    // Joins two failures, a command that could not be run and one that ended badly, into false.
    auto ran = exec::runAsCustomer({.user = site.user}, argv);
    return ran && ran->ok();
}

// "/tmp/joomla-ext-17.zip" gives "joomla-ext-17.zip", a path without a slash is returned whole,
// and one ending in a slash gives an empty name.
std::string packageBaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void JoomlaHandler::ListExtensions(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto config = parseJoomlaConfig(*site);
    if (!config) {
        return ctx.envelope(500, nullptr, config.error().text(),
                            "configuration.php konnte nicht gelesen werden");
    }
    // The name is checked first because it becomes part of the table name in the query.
    if (config->db().empty()) {
        return ctx.envelope(500, nullptr, "no_db_name",
                            "Datenbankname nicht in configuration.php gefunden");
    }
    // The rows come without column names, so parseExtensionRows has only the column order to go
    // by; change this list and that function together.
    auto rows = mysqlExec(*config, fmt::format("SELECT extension_id, name, element, type, folder, "
                                               "client_id, enabled, protected, manifest_cache FROM "
                                               "`{}`.`{}extensions` ORDER BY type, name",
                                               config->db(), config->prefix()));
    if (!rows) {
        return ctx.envelope(500, nullptr, rows.error().text(),
                            "Extensions konnten nicht gelesen werden");
    }
    Json list = Json::array();
    for (const JoomlaExt& row : parseExtensionRows(*rows)) list.push_back(toJson(row));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void JoomlaHandler::InstallExtension(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaInstallExtensionRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    if (req->url.empty() && req->path.empty()) {
        return ctx.envelope(400, nullptr, "url or path required",
                            "URL oder Pfad der Extension ist erforderlich");
    }

    // Declared outside the branch so that the file outlives the copy and the install, and is
    // removed on each return below.
    DownloadedPackage downloaded;
    std::string package = req->path;
    if (!req->url.empty()) {
        // The address is resolved before anything is created, so a refused URL gets a 400 and
        // leaves no file. The resolved target is then passed on to the download together with the
        // URL.
        auto target = resolveSafeDownloadIP(req->url);
        if (!target) {
            return ctx.envelope(400, nullptr, target.error().text(),
                                "Ungültige oder nicht erlaubte Download-URL");
        }
        // One result carries both steps: the download is skipped when the file could not be
        // created, and either error is answered as a download failure.
        auto fetched = createPackageFile(downloaded);
        if (fetched) {
            fetched = downloadPinned(req->url, *target, downloaded.fd.get(), resolveHostAddresses,
                                     {.stop = ctx.stopToken()});
        }
        if (!fetched) {
            return ctx.envelope(500, nullptr, "download: " + fetched.error().text(),
                                "Extension konnte nicht heruntergeladen werden");
        }
        package = downloaded.path;
    } else if (!openCustomerRegularFile(*site, package)) {
        // Anything but the customer's own regular file is answered like a missing one.
        return ctx.envelope(400, nullptr, "package file not found: " + package,
                            "Paketdatei nicht gefunden");
    }

    // The copy is made by the customer, with its rights, into the installation it owns.
    const std::string tmpDir = joomlaFile(*site, "tmp");
    // The copy keeps the package's own file name: "/srv/packages/mod.zip" becomes "mod.zip" in the
    // installation's tmp directory.
    const std::string copy = tmpDir + "/" + packageBaseName(package);
    (void)runsAsCustomer(*site, {"mkdir", "-p", "-m", "0755", "--", tmpDir});
    (void)runsAsCustomer(*site, {"cp", "--", package, copy});
    // The results of mkdir and cp are dropped, so it is the installer's result that decides the
    // answer.
    auto installed = joomlaCLI(*site, {"extension:install", "--path=" + copy});
    if (!installed) {
        return ctx.envelope(500, nullptr, installed.error().text(),
                            "Extension-Installation fehlgeschlagen");
    }
    (void)runsAsCustomer(*site, {"rm", "-f", "--", copy});
    logInfo("joomla extension installed", {{"path", site->dir}});
    // The installer's own output goes back to the caller as "output".
    ctx.envelope(200, Json{{"output", *installed}}, nullptr, "Extension installiert");
}

void JoomlaHandler::RemoveExtension(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaExtensionIdRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    // The id is passed as an argument of its own, so 42 reaches the command line as "42".
    auto removed = joomlaCLI(*site, {"extension:remove", std::to_string(req->extensionId)});
    if (!removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Extension konnte nicht entfernt werden");
    }
    logInfo("joomla extension removed", {{"path", site->dir}, {"extension_id", req->extensionId}});
    ctx.envelope(200, Json{{"output", *removed}}, nullptr, "Extension entfernt");
}

void JoomlaHandler::ToggleExtension(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaExtensionIdRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    // Checked before the installation is looked up. The update below relies on it, as it takes
    // whatever is not "enable" for "disable".
    if (req->action != "enable" && req->action != "disable") {
        return ctx.envelope(400, nullptr, "invalid action",
                            "Aktion muss 'enable' oder 'disable' sein");
    }
    auto site = locate(ctx, whereOf(*req));
    if (!site) return;
    auto config = parseJoomlaConfig(*site);
    if (!config) {
        return ctx.envelope(500, nullptr, config.error().text(),
                            "configuration.php konnte nicht gelesen werden");
    }
    // For "enable" and id 42 the statement sets enabled=1 where extension_id=42. The client also
    // reports success when no row matches, so success means that the statement ran, not that a row
    // changed.
    auto toggled = mysqlExec(
        *config,
        fmt::format("UPDATE `{}`.`{}extensions` SET enabled={} WHERE extension_id={}", config->db(),
                    config->prefix(), req->action == "enable" ? 1 : 0, req->extensionId));
    if (!toggled) {
        return ctx.envelope(500, nullptr, toggled.error().text(),
                            "Extension-Status konnte nicht geändert werden");
    }
    // Reached only after the update went through, so the log holds no failed attempts.
    logInfo("joomla extension toggled",
            {{"path", site->dir}, {"extension_id", req->extensionId}, {"action", req->action}});
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::joomla
