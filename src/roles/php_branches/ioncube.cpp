/*
 * Installs the ionCube Loader for one PHP branch and switches it on. installIonCube asks the
 * branch's own php binary for its extension directory and looks for the loader there. If it is
 * missing, the archive is fetched, unpacked in a temporary directory and the one matching file
 * copied over. Both paths then write the ini files and reload the branch's PHP-FPM masters, in
 * that order, because a running master reads its ini files only when it starts or reloads.
 */
#include "roles/php_branches/ioncube.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/download/download_verified.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/log/log.hpp"
#include "core/php/php_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "roles/php_branches/php_branch_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::roles {

namespace {

constexpr const char* ionCubeArchivePath = "/loader_downloads/ioncube_loaders_lin_x86-64.tar.gz";
// Candidates only: writeIonCubeIniFiles skips those that have no conf.d directory in the branch.
constexpr const char* ionCubeSAPIs[] = {"cli", "fpm", "apache2", "cgi", "phpdbg"};

bool sapiDirExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Because lstat does not follow links, a link under the loader's name counts neither as an
// installed loader nor as an unpacked one. Following it in the unpacked archive could copy a file
// from elsewhere on the host.
bool isRegularFileNoLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The branch stands in the name with its dot: "8.2" gives "ioncube_loader_lin_8.2.so".
std::string loaderFileName(std::string_view version) {
    return "ioncube_loader_lin_" + std::string(version) + ".so";
}

// Fetches the archive, checks its digest and unpacks it in `dir`; what failed, if anything.
Result<void> fetchIonCubeArchive(const IonCubeSource& source, const std::string& dir) {
    const std::string archive = dir + "/ioncube_loaders_lin_x86-64.tar.gz";
    const std::string url = source.originUrl + ionCubeArchivePath;
    // The digest is put in lower case first, so a setting written in capitals works as well.
    auto downloaded =
        downloadOverHttps(url, archive, text::toLowerAscii(source.sha256), 0600,
                          {.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5)});
    if (!downloaded) return std::unexpected(downloaded.error());
    logInfo("ionCube archive checked",
            {{"url", url}, {"check", source.sha256.empty() ? "https" : "https+sha256"}});
    // Run as root, tar would restore the owners and modes recorded in the archive; the two options
    // give the files to root and apply the umask.
    exec::CheckedRun unpacked = exec::runChecked(
        {"tar", "-xzf", archive, "-C", dir, "--no-same-owner", "--no-same-permissions"},
        {.capture = exec::Capture::combined});
    return unpacked.check();
}

// Puts the unpacked loader at `loaderPath`, written aside and renamed so that a failure never
// leaves a half-copied loader that a later install would take for installed.
Result<void> placeLoader(const std::string& unpacked, const std::string& loaderPath) {
    auto bytes = fs::readFile(unpacked);
    if (!bytes) return std::unexpected(bytes.error());
    return fs::writeFileAtomic(loaderPath, *bytes, 0644);
}

// Each file is written on its own, and a failure is logged without stopping the rest, so one SAPI
// can lack the loader while the others have it.
void writeIonCubeIniFiles(const std::string& version, const std::string& loaderPath) {
    const std::string ini = ionCubeIniText(loaderPath);
    const std::string modsIni = ionCubeModsIniPath(version);
    if (auto written = fs::writeFileAtomic(modsIni, ini, 0644); !written) {
        logWarn("failed to write ioncube.ini", {{"path", modsIni}, {"error", written.error()}});
    }
    for (const char* sapi : ionCubeSAPIs) {
        const std::string confD = php::branchDir(version) + "/" + sapi + "/conf.d";
        if (!sapiDirExists(confD)) continue;
        (void)::unlink((confD + "/20-ioncube.ini").c_str());
        // PHP reads conf.d in name order, and the loader has to come before other Zend extensions
        // such as OPcache, hence the 00 prefix. The 20-ioncube.ini entry goes first so that the
        // loader is not named twice.
        if (auto written = fs::writeFileAtomic(confD + "/00-ioncube.ini", ini, 0644); !written) {
            logWarn("failed to write ioncube.ini for sapi",
                    {{"sapi", sapi}, {"error", written.error()}});
        }
    }
}

void reloadBranchMasters(const std::string& version) {
    if (auto reloaded = runtimes::ReloadAllCustomerFPMForVersion(version); !reloaded) {
        logWarn("ionCube: PHP-FPM reload failed",
                {{"version", version}, {"error", reloaded.error()}});
    }
}

}  // namespace

// For "extension_dir => /a => /b" the text after the last arrow is taken, so the result is "/b",
// with blanks and carriage returns dropped. Only the first line naming extension_dir is
// considered; if it holds no value, the search stops and the path is built from the version.
std::string extensionDirFromPHPInfo(std::string_view phpInfo, std::string_view version) {
    for (std::string_view line : text::splitOn(phpInfo, '\n')) {
        if (line.find("extension_dir") == std::string_view::npos) continue;
        size_t arrow = line.rfind("=>");
        std::string dir;
        if (arrow != std::string_view::npos) {
            for (char c : line.substr(arrow + 2)) {
                if (c != ' ' && c != '\t' && c != '\r') dir += c;
            }
        }
        if (!dir.empty()) return dir;
        break;
    }
    // The fallback drops the dots: "8.2" gives "/usr/lib/php/82".
    std::string digits;
    for (char c : version) {
        if (c != '.') digits += c;
    }
    return "/usr/lib/php/" + digits;
}

std::string ionCubeIniText(std::string_view loaderPath) {
    return "zend_extension=" + std::string(loaderPath) + "\n";
}

void installIonCube(const std::string& version, const IonCubeSource& source) {
    // The versioned binary is asked, php8.2 for "8.2", because each branch has an extension
    // directory of its own.
    const std::string extensionDir =
        extensionDirFromPHPInfo(exec::runChecked({"php" + version, "-i"}).outputOrWarn(), version);
    const std::string loaderPath = extensionDir + "/" + loaderFileName(version);
    if (isRegularFileNoLink(loaderPath)) {
        // An install of the branch removed the ini files before it came here: the loader is
        // loaded again only when they are written again.
        logInfo("ionCube already installed", {{"version", version}});
        writeIonCubeIniFiles(version, loaderPath);
        reloadBranchMasters(version);
        return;
    }

    logInfo("installing ionCube Loader", {{"version", version}});
    auto dir = fs::TempDir::create("tamrel-ioncube-");
    if (!dir) {
        logWarn("ionCube download failed", {{"error", dir.error()}});
        return;
    }
    if (auto fetched = fetchIonCubeArchive(source, dir->path()); !fetched) {
        logWarn("ionCube download failed", {{"error", fetched.error()}});
        return;
    }
    // The archive is expected to unpack into a directory named ioncube. A branch it has no loader
    // for ends below, before anything outside the temporary directory has changed.
    const std::string unpacked = dir->path() + "/ioncube/" + loaderFileName(version);
    if (!isRegularFileNoLink(unpacked)) {
        logWarn("ionCube loader not found for version", {{"version", version}, {"file", unpacked}});
        return;
    }
    // The loader must be in place before the ini files name it, or PHP would fail to load it at
    // each start; a failed copy therefore returns without writing them.
    if (auto placed = placeLoader(unpacked, loaderPath); !placed) {
        logWarn("ionCube copy failed", {{"error", placed.error()}});
        return;
    }
    writeIonCubeIniFiles(version, loaderPath);
    reloadBranchMasters(version);
    logInfo("ionCube Loader installed", {{"version", version}, {"path", loaderPath}});
}

}  // namespace tamrel::roles
