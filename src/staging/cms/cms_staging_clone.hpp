#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/routes/refusal.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::staging {

// The keys every CMS clone body carries besides the installation: where the copy goes and how
// it is served.
struct CMSCloneRequestFields {
    std::string targetPath;
    std::string targetURL;
    std::string stagingDomain;
    std::string phpVersion;

    static constexpr auto fields() {
        using R = CMSCloneRequestFields;
        return std::tuple{requiredField("target_path", &R::targetPath).path(),
                          requiredField("target_url", &R::targetURL),
                          field("staging_domain", &R::stagingDomain).domain(),
                          field("php_version", &R::phpVersion)};
    }
};

// Where a CMS clone goes, once its request is checked.
struct CMSCloneTarget {
    std::string path;    // staging directory
    std::string url;     // staging URL, as sent
    std::string branch;  // PHP branch of the vhost and pool
    std::string domain;  // staging domain
};

// The directories a CMS staging route works beneath: the customer's home, where the copy lies
// (the staging home when empty), the directory of the staging vhosts and what the nginx
// transaction that publishes the vhost captures.
struct StagingPlaces {
    std::string home;
    std::string vhostDir = nginx::sitesEnabledDir();
    NginxTransactionPaths transaction;

    std::string homeOf(const std::string& user) const;
};

// What a CMS clone answers.
struct CMSStagingCopy {
    std::string stagingPath;
    std::string stagingURL;
    std::string stagingDBName;
    std::string nginxConfigPath;  // empty when no vhost was kept

    static constexpr auto fields() {
        using R = CMSStagingCopy;
        return std::tuple{field("staging_path", &R::stagingPath).path(),
                          field("staging_url", &R::stagingURL),
                          field("staging_db_name", &R::stagingDBName),
                          field("nginx_config_path", &R::nginxConfigPath).path()};
    }
};

// The checks of a CMS clone request before anything is looked up or made: the target path (a
// staging path of the customer's own home, no link on the way, apart from the installation at
// `prodDir`), the PHP branch ("8.3" when none is given), and the staging domain (given, or the
// host of the target URL) with the path as nginx must hold them. Refusals are 400.
Outcome<CMSCloneTarget> checkCMSCloneTarget(const std::string& user, const std::string& prodDir,
                                            const CMSCloneRequestFields& asked);

// The first steps of a CMS clone: the staging vhost's claim (409 when the domain or file is
// another customer's), then the staging directory (0755, the customer's, made beneath the home)
// and the copy of the installation as the customer. Gives the vhost file the clone publishes.
Outcome<std::string> prepareCMSClone(const Config& cfg, const std::string& user,
                                     const std::string& prodDir, const CMSCloneTarget& target,
                                     std::stop_token stop, const StagingPlaces& places);

// The last steps of a CMS clone: the staging vhost published in a transaction capturing
// `transaction` (its failure only logged, the answer's vhost path then empty) and the pool
// widened (a failure logged with `widenWarning`). Returns the vhost path to answer.
std::string publishCMSCopy(const Config& cfg, const std::string& user, const CMSCloneTarget& target,
                           const std::string& vhost, std::string_view widenWarning,
                           const NginxTransactionPaths& transaction);

// Gives an installation's database account all rights on the staging database (the copy keeps
// that account): nothing for an account the agent does not manage.
void grantStagingDatabase(const std::string& database, const std::string& user);

}  // namespace tamrel::staging
