/*
 * Installs a PrestaShop shop from its release archive and answers with the back office address.
 * installPS drives it: make the directory, require it to be empty, download and unpack, hand the
 * tree to the customer, run the command-line installer, then rename the back office, remove the
 * installer and set the SSL switches. Failures up to the installer run refuse the request; after
 * it the shop exists, so they are only logged. Listing, unpacking and renaming share one open
 * descriptor of the installation directory and so work on the same directory.
 */
#include "prestashop/installation/ps_installation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "core/download/download_verified.hpp"
#include "core/download/published_digest.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/customer_run.hpp"
#include "core/exec/php_stdin_args.hpp"
#include "core/fs/customer_fs_rights.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/account_option_file.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/text/random_hex.hpp"
#include "core/txn/config_transaction.hpp"
#include "prestashop/installation/ps_nginx_dropin.hpp"
#include "prestashop/shop/ps_shop_tree.hpp"
#include "sitetools/transfer/zip_archive_reader.hpp"

namespace tamrel::prestashop {

namespace {

// True as soon as the directory holds an entry other than ".well-known".
Result<bool> psDirHasFiles(int dirFd, const std::string& path) {
    // The listing gets a descriptor of its own: fdopendir takes it over and closedir closes it,
    // while the caller's stays open and usable. errno is saved before close can change it.
    int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (listing == nullptr) {
        int err = errno;
        if (listFd >= 0) ::close(listFd);
        return std::unexpected(fs::sysError("list", path, err));
    }
    bool found = false;
    while (dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        // ".well-known" is where certificate challenges are commonly answered from, so it alone
        // doesn't make a directory count as used.
        if (name == "." || name == ".." || name == ".well-known") continue;
        found = true;
        break;
    }
    ::closedir(listing);
    return found;
}

// Opens the installation directory, making what is missing: the directories on the way as
// root's, the installation directory itself as the customer's, each without following a link.
Result<fs::UniqueFd> makePSInstallDir(const PSInstallPlan& plan, fs::Ownership owner) {
    auto home = fs::openPathBeneath(plan.home, plan.home, O_PATH | O_DIRECTORY);
    if (!home) return home;
    // Relies on installDir lying below home; the 1 skips the slash between them. When
    // "site/shop/de" is left over, "site/shop" is made as root's and "de" as the customer's; a
    // single name such as "site" has no parent to make.
    const std::string relative = plan.installDir.substr(plan.home.size() + 1);
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) {
        return fs::makeDirsAt(home->get(), relative, 0755, owner, plan.home);
    }
    auto parent =
        fs::makeDirsAt(home->get(), relative.substr(0, slash), 0755, std::nullopt, plan.home);
    if (!parent) return parent;
    return fs::makeDirsAt(parent->get(), relative.substr(slash + 1), 0755, owner,
                          plan.installDir.substr(0, plan.installDir.rfind('/')));
}

// The release archive unpacked into the installation directory with the customer's rights, and
// the shop's own archive nested in it after it. `archiveFd` is open already: the temporary
// directory is root's alone.
Result<void> unpackPSRelease(int archiveFd, int installFd, const std::string& installDir,
                             fs::Ownership owner, std::stop_token stop, std::string& failedStep) {
    // Taken first and held until the function returns, so the deletions below run with these
    // rights as well.
    auto rights = fs::CustomerFsRights::take(owner.uid, owner.gid);
    if (!rights) return std::unexpected(rights.error());
    // Set ahead of each extraction: the caller puts it into its refusal, so it has to name the
    // stage that is running.
    failedStep = "Zip-Extraktion fehlgeschlagen";
    if (auto outer = sitetools::extractZIP(archiveFd, installFd, installDir, {.stop = stop});
        !outer) {
        return std::unexpected(outer.error());
    }
    // A release without a nested archive is complete at this point. Otherwise the outer index.php
    // and Install_PrestaShop.html go first, because deleting them after the second extraction
    // would hit the index.php that came with the shop.
    struct stat st {};
    if (::fstatat(installFd, "prestashop.zip", &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return {};
    }
    (void)::unlinkat(installFd, "index.php", 0);
    (void)::unlinkat(installFd, "Install_PrestaShop.html", 0);
    failedStep = "Inneres Zip konnte nicht extrahiert werden";
    // The directory belongs to the customer, so the entry may have changed since fstatat;
    // O_NOFOLLOW refuses a link in its place.
    fs::UniqueFd inner(::openat(installFd, "prestashop.zip", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) return std::unexpected(fs::sysError("open", installDir + "/prestashop.zip", errno));
    if (auto unpacked = sitetools::extractZIP(inner.get(), installFd, installDir, {.stop = stop});
        !unpacked) {
        return std::unexpected(unpacked.error());
    }
    (void)::unlinkat(installFd, "prestashop.zip", 0);
    return {};
}

// Runs the command-line installer as the customer; the passwords reach it on its standard input,
// never in an argument list.
Result<exec::RunResult> runPSInstaller(const PSInstallRequest& req, const PSInstallPlan& plan) {
    // "shop/de" becomes "/shop/de/", and the document root becomes "/".
    const std::string baseUri = plan.subPath.empty() ? "/" : "/" + plan.subPath + "/";
    const Json secretArgs =
        Json::array({"--db_password=" + req.dbPassword, "--password=" + req.adminPassword});
    // With --db_create=0 the installer doesn't create the database, which has to exist beforehand.
    // The prefix ps_ is repeated in the table name in syncPSSSLSwitches, so the two have to change
    // together.
    return exec::runAsCustomer({.user = req.linuxUsername, .workDir = plan.installDir},
                               {"php",
                                "-r",
                                std::string(exec::phpStdinArgsRunner),
                                "--",
                                plan.installDir + "/install/index_cli.php",
                                "--domain=" + req.domain,
                                "--base_uri=" + baseUri,
                                "--db_server=localhost",
                                "--db_name=" + req.dbName,
                                "--db_user=" + req.dbUser,
                                "--db_create=0",
                                "--prefix=ps_",
                                "--firstname=" + req.adminFirst,
                                "--lastname=" + req.adminLast,
                                "--email=" + req.adminEmail,
                                "--name=" + req.shopName,
                                "--language=" + req.language,
                                "--country=" + req.country,
                                "--timezone=Europe/Berlin",
                                "--newsletter=0",
                                "--send_email=0",
                                std::string("--ssl=") + (req.useHttps ? "1" : "0")},
                               {.input = secretArgs.dump(), .capture = exec::Capture::combined});
}

// The back office under a random name; "admin" stays when the rename fails.
std::string hidePSBackOffice(int installFd, const std::string& installDir) {
    std::string adminFolder = "admin-" + text::randomHex(8);
    // RENAME_NOREPLACE makes the rename fail instead of replacing an existing entry. The returned
    // name has to be the one the directory really has, since installPS builds the admin address
    // from it.
    if (::renameat2(installFd, "admin", installFd, adminFolder.c_str(), RENAME_NOREPLACE) != 0) {
        logWarn("failed to rename admin folder",
                {{"error", fs::sysError("rename", installDir + "/admin", errno)}});
        adminFolder = "admin";
    }
    return adminFolder;
}

// Sets both SSL switches of the new shop with the account the installer used.
Result<void> syncPSSSLSwitches(const PSInstallRequest& req, bool certExists) {
    // The password travels in an option file instead of the argument list. `file` has to stay in
    // scope until mysql has finished, as the client gets it by path.
    auto file = mariadb::writeAccountOptionFile("tamrel-ps-mysql-",
                                                {.user = req.dbUser, .password = req.dbPassword});
    if (!file) return std::unexpected(file.error());
    // The value is a fixed 0 or 1, so no request text enters the statement. The database name was
    // matched against dbNamePattern in psPlanInstall.
    auto run = exec::runChecked(mariadb::accountClientArgv(
        "mysql", file->path(),
        {req.dbName, "-e",
         fmt::format("UPDATE ps_configuration SET value='{}' WHERE name IN "
                     "('PS_SSL_ENABLED','PS_SSL_ENABLED_EVERYWHERE')",
                     certExists ? 1 : 0)}));
    if (!run.ok()) return failf("mysql: {}: {}", run.failure->text(), run.said());
    return {};
}

}  // namespace

Result<void> fetchVerifiedPSRelease(const std::string& url, const std::string& dest,
                                    std::stop_token stop) {
    // The digest comes from the archive's own origin: it catches a broken download, while only
    // the verified HTTPS transport stands between a hostile origin and the customer's shop.
    logWarn("prestashop release: only the transport was checked, the digest is the origin's own",
            {{"url", url}});
    // Without a digest nothing is downloaded. The 300 seconds start once it has been fetched and
    // cover the archive alone.
    auto digest = fetchPublishedDigest(url);
    if (!digest) return std::unexpected(digest.error());
    return downloadVerified(
        url, dest, *digest, 0600,
        {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300), .stop = stop});
}

void publishPSSubPathDropin(const Config& cfg, const std::string& user, const PSInstallPlan& plan,
                            const std::string& psPath) {
    // Tells two failures apart: it is set inside the change when the file can't be written, while
    // an error that leaves it empty comes from the rest of the change, such as the reload.
    std::optional<Error> writeError;
    auto applied = nginx::applyWebserverChange(cfg, "prestashop sub-path",
                                               [&]() -> Result<void> {
                                                   auto written =
                                                       writePSNginxDropin(user, plan.subPath);
                                                   if (!written) writeError = written.error();
                                                   return written;
                                               },
                                               {psNginxDropinPath(user, plan.subPath)});
    if (writeError) {
        logWarn("prestashop: failed to write nginx dropin",
                {{"error", *writeError}, {"path", psPath}});
    } else if (!applied) {
        logWarn("webserver reload after prestashop sub-path config failed",
                {{"error", applied.error()}});
    }
}

Outcome<PSInstallResponse> installPS(const Config& cfg, const PSInstallRequest& req,
                                     const PSInstallPlan& plan, fs::Ownership owner,
                                     std::stop_token stop, const PSInstallHost& host) {
    const std::string& user = req.linuxUsername;
    auto installFd = makePSInstallDir(plan, owner);
    if (!installFd) {
        return refuse(500, installFd.error().text(),
                      "Installations-Verzeichnis anlegen fehlgeschlagen");
    }
    auto hasFiles = psDirHasFiles(installFd->get(), plan.installDir);
    if (!hasFiles) {
        return refuse(500, hasFiles.error().text(), "Zielverzeichnis prüfen fehlgeschlagen");
    }
    // Refused before the download, so existing files are neither mixed with the release nor
    // overwritten by it.
    if (*hasFiles) {
        return refuse(409, "docroot_not_empty",
                      "Zielverzeichnis ist nicht leer — bitte lösche den Inhalt oder wähle "
                      "einen anderen Pfad (z. B. /shop).");
    }
    auto temp = fs::TempDir::create("ps-install-");
    if (!temp) return refuse(500, temp.error().text(), "Tempverzeichnis anlegen fehlgeschlagen");

    // Only an archive that matches the digest the project publishes beside it is unpacked.
    const std::string url = psReleaseUrl(cfg.prestashopReleaseUrl, req.version);
    const std::string archive = temp->path() + "/prestashop.zip";
    if (auto fetched = host.fetchRelease(url, archive, stop); !fetched) {
        return refuse(502, fetched.error().text(),
                      "PrestaShop-Download fehlgeschlagen (" + url + ")");
    }
    fs::UniqueFd archiveFd(::open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A failed open of the archive ends in the same refusal as a failed unpack, under this
    // starting text.
    std::string failedStep = "Zip-Extraktion fehlgeschlagen";
    Result<void> unpacked =
        archiveFd ? unpackPSRelease(archiveFd.get(), installFd->get(), plan.installDir, owner, stop,
                                    failedStep)
                  : Result<void>(std::unexpected(fs::sysError("open", archive, errno)));
    if (!unpacked) return refuse(500, unpacked.error().text(), failedStep);
    // Has to come before the installer, which runs as the customer and needs to write to the tree.
    if (auto handed = fs::chownTreeBeneath(plan.home, plan.installDir, owner); !handed) {
        return refuse(500, handed.error().text(), "chown fehlgeschlagen");
    }
    const ShopTree shop{plan.home, plan.installDir};
    // An archive with another layout is caught here, before PHP is started on a script that isn't
    // there.
    if (!shop.hasFile("install/index_cli.php")) {
        return refuse(500, "install_script_missing",
                      "install/index_cli.php nicht im extrahierten Archiv gefunden");
    }

    auto ran = runPSInstaller(req, plan);
    // `ran` without a value means there is no result to read, so the output is empty and
    // summarizeErrorOutput supplies its fallback text.
    if (!ran || !ran->ok()) {
        const std::string output = ran ? ran->out : "";
        const std::string why = ran ? ran->failure().text() : ran.error().text();
        logWarn(
            "prestashop cli install failed",
            {{"user", user}, {"docroot", plan.documentRoot}, {"error", why}, {"output", output}});
        return refuse(500, why,
                      "PrestaShop CLI-Installer fehlgeschlagen: " + summarizeErrorOutput(output));
    }

    const std::string adminFolder = hidePSBackOffice(installFd->get(), plan.installDir);
    // The directory can go only now that the installer inside it has run. PrestaShop doesn't open
    // its back office while it is there.
    if (auto removed = fs::removeEntryAt(installFd->get(), "install", plan.installDir + "/install");
        !removed) {
        logWarn("failed to remove install directory", {{"error", removed.error()}});
    }
    // A shop in the document root gets no drop-in of its own.
    if (!plan.subPath.empty()) host.publishSubPath(cfg, user, plan, req.psPath);

    // The switches follow the certificate on disk, not useHttps: with SSL on and no certificate
    // for the domain, the shop would send visitors to https pages that can't be served properly.
    const bool certExists =
        fs::fileExists(host.certificatesDir + "/" + req.domain + "/fullchain.pem");
    if (auto synced = syncPSSSLSwitches(req, certExists); !synced) {
        logWarn("prestashop: failed to sync SSL flag in DB",
                {{"error", synced.error()}, {"cert_exists", certExists}});
    }

    // The scheme comes from the request. With sub-path "shop/de" and folder "admin-1f" the part
    // after the domain is "/shop/de/admin-1f"; in the document root it is "/admin-1f".
    const std::string adminURL =
        fmt::format("{}://{}{}/{}", req.useHttps ? "https" : "http", req.domain,
                    plan.subPath.empty() ? "" : "/" + plan.subPath, adminFolder);
    logInfo("prestashop installed", {{"user", user},
                                     {"install_path", plan.installDir},
                                     {"version", req.version},
                                     {"admin_folder", adminFolder}});
    return PSInstallResponse{req.version, adminFolder, adminURL};
}

}  // namespace tamrel::prestashop
