#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// One site the panel wants shown in the master account's tree.
struct WantedMasterFTPSite {
    std::string domain;
    std::string user;
    std::string webroot;

    static constexpr auto fields() {
        using R = WantedMasterFTPSite;
        return std::tuple{field("domain", &R::domain).domain(), field("user", &R::user),
                          field("webroot", &R::webroot).path()};
    }
};

// The body of a master FTP sync: every site the tree shows from now on.
struct MasterFTPSyncRequest {
    std::vector<WantedMasterFTPSite> sites;

    static constexpr auto fields() {
        return std::tuple{field("sites", &MasterFTPSyncRequest::sites)};
    }
};

// The answer of a sync: how many views the tree now has.
struct MasterFTPSyncAnswer {
    std::size_t mounts = 0;

    static constexpr auto fields() {
        return std::tuple{field("mounts", &MasterFTPSyncAnswer::mounts)};
    }
};

// Brings the views of subscription `subId` (a checked id) in line with `sites`. Every site is
// checked before anything changes: its domain, its user, and its web root, which must lie in the
// home of that managed customer with no link on the way. Views mounted or with a unit that are no
// longer listed are removed; when any site is listed FUSE is made to admit the master account;
// each listed view not mounted yet gets its mount point, unit and start (a failure of one view is
// only logged). Refusals: 404 without the master home, 500 without bindfs, 400 for the first site
// that fails its check, 500 when the mount table cannot be read.
Outcome<MasterFTPSyncAnswer> syncMasterFTPViews(const std::string& subId,
                                                const std::vector<WantedMasterFTPSite>& sites,
                                                const MasterFTPPaths& paths = {});

}  // namespace tamrel::ftp
