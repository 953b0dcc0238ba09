#include "joomla/installation/joomla_installation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/download/download_verified.hpp"
#include "core/download/published_digest.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/site/joomla_config.hpp"

namespace tamrel::joomla {

namespace {

// Runs the installer with the two passwords read from standard input (a JSON object with "admin"
// and "db"), put into the installer's own argument list after "--admin-username=…" and
// "--db-user=…": they reach its options without standing in any process's argument vector.
// Fixed text: no request value is PHP code here.
constexpr const char* joomlaInstallerWrapper = R"php(
$secrets = json_decode(stream_get_contents(STDIN), true);
if (!is_array($secrets) || !isset($secrets['admin'], $secrets['db'])) {
    fwrite(STDERR, "installer passwords missing on standard input\n");
    exit(2);
}
$script = $argv[1];
$args = [$script];
foreach (array_slice($argv, 2) as $arg) {
    $args[] = $arg;
    if (str_starts_with($arg, '--admin-username=')) {
        $args[] = '--admin-password=' . $secrets['admin'];
    } elseif (str_starts_with($arg, '--db-user=')) {
        $args[] = '--db-pass=' . $secrets['db'];
    }
}
unset($secrets);
$_SERVER['argv'] = $argv = $args;
$_SERVER['argc'] = $argc = count($args);
$_SERVER['SCRIPT_NAME'] = $_SERVER['SCRIPT_FILENAME'] = $_SERVER['PHP_SELF'] = $script;
require $script;
)php";

// The package file, removed when the install ends.
struct JoomlaPackageFile {
    std::string path;
    ~JoomlaPackageFile() { ::unlink(path.c_str()); }
};

std::string joomlaPackagePath(std::string dir, const std::string& user) {
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    return fmt::format("{}/joomla-{}-{}.zip", dir, user,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
}

std::string ranFailure(const Result<exec::RunResult>& ran, std::string_view said) {
    return fmt::format("{}: {}", ran ? ran->failure().text() : ran.error().text(),
                       text::trimSpace(said));
}

}  // namespace

Result<void> fetchVerifiedJoomlaPackage(const std::string& url, const std::string& dest,
                                        std::stop_token stop) {
    // The digest comes from the package's own origin: it catches a broken download, while only
    // the verified HTTPS transport stands between a hostile origin and the customer's site.
    logWarn("joomla package: only the transport was checked, the digest is the origin's own",
            {{"url", url}});
    auto digest = fetchPublishedDigest(url);
    if (!digest) return std::unexpected(digest.error());
    return downloadVerified(url, dest, *digest, 0644, {.stop = stop});
}

Outcome<JoomlaInstalled> installJoomla(const Config& cfg, const JoomlaSite& site,
                                       const JoomlaInstallRequest& req, std::stop_token stop,
                                       const JoomlaInstallHost& host) {
    // The customer makes the directory with its own rights; what lies there already goes to the
    // customer too, without following links or other owners' hard links.
    auto made =
        exec::runAsCustomer({.user = site.user}, {"mkdir", "-p", "-m", "0755", "--", site.dir});
    if (!made || !made->ok()) {
        return refuse(500, "mkdir " + site.dir + ": " + ranFailure(made, made ? made->err : ""),
                      "Verzeichnis konnte nicht erstellt werden");
    }
    if (auto account = host::lookupUserAccount(site.user)) {
        (void)fs::chownTreeBeneath(site.home, site.dir, {.uid = account->uid, .gid = account->gid});
    }

    JoomlaPackageFile package{joomlaPackagePath(host.packageDir, site.user)};
    const std::string version = host.latestVersion(cfg.joomlaLatestUrl);
    logInfo("joomla download", {{"version", version}});
    const std::string url = joomlaPackageUrl(cfg.joomlaReleaseUrl, version);
    if (auto fetched = host.fetchPackage(url, package.path, stop); !fetched) {
        return refuse(500, fmt::format("download {}: {}", url, fetched.error().text()),
                      "Joomla konnte nicht heruntergeladen werden");
    }

    // Unpacked by the customer into the directory it owns: a link already in the tree leads the
    // unpacking nowhere the customer's own rights do not reach.
    auto unpacked = exec::runAsCustomer({.user = site.user},
                                        {"unzip", "-o", "-q", package.path, "-d", site.dir},
                                        {.capture = exec::Capture::combined});
    if (!unpacked || !unpacked->ok()) {
        return refuse(500, "extract: " + ranFailure(unpacked, unpacked ? unpacked->out : ""),
                      "Joomla konnte nicht entpackt werden");
    }

    const bool installer =
        fs::openPathBeneath(site.home, joomlaFile(site, "installation/joomla.php"),
                            O_RDONLY | O_NONBLOCK)
            .has_value();
    const std::string script =
        joomlaFile(site, installer ? "installation/joomla.php" : "cli/joomla.php");
    Json secrets{{"admin", req.adminPass}, {"db", req.dbPassword}};
    auto ran = exec::runAsCustomer(
        {.user = site.user, .workDir = site.dir},
        {"php", "-r", joomlaInstallerWrapper, "--", script, "install",
         "--site-name=" + req.siteName, "--admin-user=" + req.adminUser,
         "--admin-username=" + req.adminUsername, "--admin-email=" + req.adminEmail,
         "--db-type=mysqli", "--db-host=localhost", "--db-name=" + req.dbName,
         "--db-user=" + req.dbUser, "--db-prefix=j_"},
        {.input = dumpJson(secrets), .capture = exec::Capture::separate});
    if (!ran || !ran->ok()) {
        return refuse(500, ranFailure(ran, ran ? ran->err : ""),
                      "Joomla-Installation fehlgeschlagen");
    }

    (void)fs::removeTreeBeneath(site.home, joomlaFile(site, "installation"));
    JoomlaInstalled installed{getJoomlaVersion(site)};
    logInfo("joomla installed", {{"path", site.dir},
                                 {"version", installed.joomlaVersion},
                                 {"admin_user", req.adminUsername}});
    return installed;
}

}  // namespace tamrel::joomla
