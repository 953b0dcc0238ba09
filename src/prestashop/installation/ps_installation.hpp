#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/config.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/routes/refusal.hpp"
#include "prestashop/installation/ps_install_plan.hpp"
#include "prestashop/ps_records.hpp"

namespace tamrel::prestashop {

// Fetches the release archive at `url` into the new file `dest`, keeping it only when it matches
// the digest published beside it; `stop` ends the transfer early.
using PSReleaseFetch =
    std::function<Result<void>(const std::string& url, const std::string& dest, std::stop_token)>;

// The release archive fetched over HTTPS within 300 s, checked against its published digest.
Result<void> fetchVerifiedPSRelease(const std::string& url, const std::string& dest,
                                    std::stop_token stop);

// Gives nginx the sub-path's drop-in: written inside an nginx transaction, which tests and
// reloads nginx and takes a refused drop-in back. Only logs its failures.
using PSSubPathPublish = std::function<void(const Config& cfg, const std::string& user,
                                            const PSInstallPlan& plan, const std::string& psPath)>;
void publishPSSubPathDropin(const Config& cfg, const std::string& user, const PSInstallPlan& plan,
                            const std::string& psPath);

// What an install reaches beyond the customer's tree: the release origin's archive, nginx, and
// the certificates whose presence decides the shop's SSL switches.
struct PSInstallHost {
    PSReleaseFetch fetchRelease = fetchVerifiedPSRelease;
    PSSubPathPublish publishSubPath = publishPSSubPathDropin;
    std::string certificatesDir = letsencrypt::liveDir();
};

// Installs the release `req.version` into the planned directory for the customer `owner`: the
// directory made (root's on the way, the customer's at the end) and found empty but for
// ".well-known", the release archive fetched into a temporary directory and unpacked with the
// customer's rights (the shop's nested archive after it), the tree handed to the customer, the
// command-line installer run as the customer with the passwords on its standard input, the back
// office renamed to "admin-<16 hex>", the installer removed, a sub-path published to nginx and
// both SSL switches set to whether `<certificatesDir>/<domain>/fullchain.pem` exists. The last four
// steps only log their failures. Refusals: the directory (500), not empty (409), the temporary
// directory (500), the download (502), unpacking (500), the hand-over (500), no installer (500),
// the installer (500).
Outcome<PSInstallResponse> installPS(const Config& cfg, const PSInstallRequest& req,
                                     const PSInstallPlan& plan, fs::Ownership owner,
                                     std::stop_token stop = {}, const PSInstallHost& host = {});

}  // namespace tamrel::prestashop
