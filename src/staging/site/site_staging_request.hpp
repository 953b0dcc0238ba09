/*
 * Describes the JSON bodies of the clone, delete and push requests. Each struct pairs its members
 * with their JSON names in fields(), which hands out a constexpr tuple of member pointers, so a
 * new member is bound only once it is listed there too.
 */
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "staging/databases/staging_db.hpp"

namespace tamrel::staging {

// An empty phpVersion stands for the default branch, and an empty prodDomain leaves the domains in
// the copied .env as they are.
struct CloneStagingRequest {
    std::string username;
    std::string prodDocRoot;
    std::string stagingPath;
    std::string stagingDomain;
    std::string prodDomain;
    std::string phpVersion;
    std::vector<StagingDB> databases;

    static constexpr auto fields() {
        using R = CloneStagingRequest;
        // prod_doc_root has no path() mark here; the handler passes it to checkStagingLayout
        // together with the staging path.
        return std::tuple{requiredField("username", &R::username),
                          requiredField("prod_doc_root", &R::prodDocRoot),
                          requiredField("staging_path", &R::stagingPath).path(),
                          requiredField("staging_domain", &R::stagingDomain).domain(),
                          field("prod_domain", &R::prodDomain).domain(),
                          field("php_version", &R::phpVersion),
                          field("databases", &R::databases)};
    }
};

// Without a nginxConfigPath the vhost step is skipped, while the databases and the directory are
// still removed.
struct DeleteStagingRequest {
    std::string username;
    std::string stagingPath;
    std::string nginxConfigPath;
    std::vector<StagingDB> databases;

    static constexpr auto fields() {
        using R = DeleteStagingRequest;
        return std::tuple{requiredField("username", &R::username),
                          requiredField("staging_path", &R::stagingPath).path(),
                          field("nginx_config_path", &R::nginxConfigPath).path(),
                          field("databases", &R::databases)};
    }
};

struct PushLiveRequest {
    std::string username;
    std::string stagingPath;
    std::string prodDocRoot;
    // False by default, so a caller has to ask for the databases to be overwritten.
    bool includeDB = false;
    std::vector<StagingDB> databases;

    static constexpr auto fields() {
        using R = PushLiveRequest;
        return std::tuple{requiredField("username", &R::username),
                          requiredField("staging_path", &R::stagingPath).path(),
                          requiredField("prod_doc_root", &R::prodDocRoot),
                          field("include_db", &R::includeDB), field("databases", &R::databases)};
    }
};

}  // namespace tamrel::staging
