#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::ftp {

// The /api/v1/subscriptions/:sub_id/master-ftp routes: one master account per subscription that
// reaches the web roots of all its sites in one tree, each site a bindfs view with a mount unit of
// its own. Holds nothing; the host work lies in the master FTP feature functions.
struct MasterFTPHandler {
    // Makes the account (or, for the master account that exists, gives it the new password)
    // with its root-owned home. A customer or system account of that name is refused (409).
    void Setup(http::Context& ctx) const;
    // Brings the views in line with the panel's list of sites: all sites are checked before
    // anything changes; views no longer listed are removed, missing ones made and started.
    void Sync(http::Context& ctx) const;
    // Removes the views, then the account and its home, but never while anything is still
    // mounted below the home: then account and home stay and the answer names the mounts.
    void Teardown(http::Context& ctx) const;
};

}  // namespace tamrel::ftp
