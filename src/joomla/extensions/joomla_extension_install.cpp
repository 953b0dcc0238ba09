#include "joomla/extensions/joomla_extension_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "core/exec/customer_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "joomla/extensions/joomla_download.hpp"
#include "joomla/site/joomla_cli.hpp"

namespace tamrel::joomla {

namespace {

// The package a URL install downloads into: root's own file in the temporary directory, made new
// (never through a name someone placed there), readable by the customer who copies it.
struct DownloadedPackage {
    std::string path;
    fs::UniqueFd fd;
    ~DownloadedPackage() {
        if (fd) ::unlink(path.c_str());
    }
};

Result<void> createPackageFile(DownloadedPackage& package, std::string dir) {
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    package.path = fmt::format("{}/joomla-ext-{}.zip", dir,
                               std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
    package.fd.reset(
        ::open(package.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!package.fd) return std::unexpected(fs::sysError("create", package.path, errno));
    if (::fchmod(package.fd.get(), 0644) != 0) {
        return std::unexpected(fs::sysError("chmod", package.path, errno));
    }
    return {};
}

// The customer's mkdir, cp and rm around the install: a failure shows in the install that
// follows, so it is not answered itself.
void runAsTheCustomer(const JoomlaSite& site, const std::vector<std::string>& argv) {
    (void)exec::runAsCustomer({.user = site.user}, argv);
}

std::string packageBaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Outcome<std::string> installJoomlaExtension(const JoomlaSite& site, const ExtensionPackage& source,
                                            std::stop_token stop, const net::HostResolver& resolve,
                                            std::string downloadDir) {
    if (source.url.empty() && source.path.empty()) {
        return refuse(400, "url or path required", "URL oder Pfad der Extension ist erforderlich");
    }
    DownloadedPackage downloaded;
    std::string package = source.path;
    if (!source.url.empty()) {
        auto target = resolveSafeDownloadIP(source.url, resolve);
        if (!target) {
            return refuse(400, target.error().text(), "Ungültige oder nicht erlaubte Download-URL");
        }
        auto fetched = createPackageFile(downloaded, std::move(downloadDir));
        if (fetched) {
            fetched =
                downloadPinned(source.url, *target, downloaded.fd.get(), resolve, {.stop = stop});
        }
        if (!fetched) {
            return refuse(500, "download: " + fetched.error().text(),
                          "Extension konnte nicht heruntergeladen werden");
        }
        package = downloaded.path;
    } else if (!openCustomerRegularFile(site, package)) {
        // Anything but the customer's own regular file is answered like a missing one.
        return refuse(400, "package file not found: " + package, "Paketdatei nicht gefunden");
    }

    // The copy is made by the customer, with its rights, into the installation it owns.
    const std::string tmpDir = joomlaFile(site, "tmp");
    const std::string copy = tmpDir + "/" + packageBaseName(package);
    runAsTheCustomer(site, {"mkdir", "-p", "-m", "0755", "--", tmpDir});
    runAsTheCustomer(site, {"cp", "--", package, copy});
    auto installed = joomlaCLI(site, {"extension:install", "--path=" + copy});
    if (!installed) {
        return refuse(500, installed.error().text(), "Extension-Installation fehlgeschlagen");
    }
    runAsTheCustomer(site, {"rm", "-f", "--", copy});
    logInfo("joomla extension installed", {{"path", site.dir}});
    return std::move(*installed);
}

}  // namespace tamrel::joomla
