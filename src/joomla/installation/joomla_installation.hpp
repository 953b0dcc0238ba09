#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/installation/joomla_release.hpp"
#include "joomla/site/joomla_site.hpp"

namespace tamrel::joomla {

// The body of an install: where, the existing database the installer is given, and the site's
// first administrator. "site_url" and "locale" are taken and not used.
struct JoomlaInstallRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;
    std::string siteUrl;
    std::string siteName;
    std::string adminUser;
    std::string adminUsername;
    std::string adminEmail;
    std::string adminPass;
    std::string locale;
    static constexpr auto fields() {
        using R = JoomlaInstallRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword).password(),
                          requiredField("site_url", &R::siteUrl),
                          requiredField("site_name", &R::siteName),
                          requiredField("admin_user", &R::adminUser),
                          requiredField("admin_username", &R::adminUsername),
                          requiredField("admin_email", &R::adminEmail).email(),
                          requiredField("admin_pass", &R::adminPass).password(),
                          field("locale", &R::locale)};
    }
};

// What an install answers: the version the new tree reports.
struct JoomlaInstalled {
    std::string joomlaVersion;
    static constexpr auto fields() {
        return std::tuple{field("joomla_version", &JoomlaInstalled::joomlaVersion)};
    }
};

// Fetches the package at `url` into `dest`, keeping it only when it matches the digest published
// beside it; `stop` ends the transfer early.
using JoomlaPackageFetch =
    std::function<Result<void>(const std::string& url, const std::string& dest, std::stop_token)>;
Result<void> fetchVerifiedJoomlaPackage(const std::string& url, const std::string& dest,
                                        std::stop_token stop);

// What an install reaches beyond the customer's tree: the latest-version lookup at an origin,
// the package download, and the directory the package is kept in meanwhile (empty: TMPDIR, else
// /tmp).
struct JoomlaInstallHost {
    std::function<std::string(const std::string& latestOrigin)> latestVersion =
        latestJoomla5Version;
    JoomlaPackageFetch fetchPackage = fetchVerifiedJoomlaPackage;
    std::string packageDir{};
};

// Installs the current Joomla 5 release into the installation: the customer makes the directory,
// what lies there goes to the customer, the full package of the version the origin
// `cfg.joomlaLatestUrl` names is fetched from `cfg.joomlaReleaseUrl` into
// "<packageDir>/joomla-<user>-<ns>.zip" (removed at the end) and unpacked by the customer, and
// the installer (installation/joomla.php, else cli/joomla.php) runs as the customer with both
// passwords on its standard input; the "installation" directory then goes. Refusals (500): the
// directory, the download, unpacking, the installer.
Outcome<JoomlaInstalled> installJoomla(const Config& cfg, const JoomlaSite& site,
                                       const JoomlaInstallRequest& req, std::stop_token stop = {},
                                       const JoomlaInstallHost& host = {});

}  // namespace tamrel::joomla
