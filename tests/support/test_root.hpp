#pragma once

#include "support/temp_dir.hpp"

// The path records are only named here: a test includes the header of the feature it calls,
// which defines the record it gets.
namespace tamrel {
struct NginxTransactionPaths;
}  // namespace tamrel
namespace tamrel::postfix {
struct ChangePaths;
}  // namespace tamrel::postfix
namespace tamrel::dovecot {
struct ChangePaths;
}  // namespace tamrel::dovecot
namespace tamrel::runtimes {
struct OrphanPoolPaths;
struct CustomerRuntimePaths;
}  // namespace tamrel::runtimes
namespace tamrel::sites {
struct NginxIncludeDirs;
struct SiteCreationPaths;
struct SiteTeardownPaths;
struct ReconfigurePaths;
struct SuspensionPaths;
}  // namespace tamrel::sites
namespace tamrel::mail {
struct MailSNIPaths;
}
namespace tamrel::mailsvc {
struct GroupwarePaths;
}
namespace tamrel::mailsvc::hostname {
struct MailHostnamePaths;
}
namespace tamrel::mailsvc::srs {
struct SRSPaths;
}
namespace tamrel::ftp {
struct MasterFTPPaths;
}
namespace tamrel::databases {
struct ClusterUpgradePaths;
}
namespace tamrel::certdns {
struct LineagePaths;
}
namespace tamrel::backup {
struct BackupMountPaths;
}

namespace tamrel::test {

// A temporary tree standing in for the host's directories, removed with all it holds. Each path
// record a feature takes (whose defaults are the host's real paths) comes from here pointing into
// the tree, laid out as on the host ("nginx/sites-enabled", "postfix/main.cf", …), so that what
// the feature writes, captures, puts back or removes stays in the tree. A record's directories
// that the feature expects to find are made when the record is asked for; those the feature makes
// itself are left for it to make. A test that needs a record arranged differently takes this one
// and changes a field.
class TestRoot : public TempDir {
  public:
    NginxTransactionPaths nginxTransaction() const;
    postfix::ChangePaths postfixTransaction() const;
    dovecot::ChangePaths dovecotTransaction() const;
    sites::NginxIncludeDirs nginxIncludes() const;
    runtimes::OrphanPoolPaths orphanPools() const;
    runtimes::CustomerRuntimePaths customerRuntime() const;
    sites::SiteCreationPaths siteCreation() const;
    sites::SiteTeardownPaths siteTeardown() const;
    sites::ReconfigurePaths reconfigure() const;
    sites::SuspensionPaths suspension() const;
    mail::MailSNIPaths mailSNI() const;
    mailsvc::hostname::MailHostnamePaths mailHostname() const;
    mailsvc::srs::SRSPaths srs() const;
    mailsvc::GroupwarePaths groupware() const;
    ftp::MasterFTPPaths masterFTP() const;
    databases::ClusterUpgradePaths clusterUpgrade() const;
    certdns::LineagePaths lineage() const;
    backup::BackupMountPaths backupMount() const;
};

}  // namespace tamrel::test
