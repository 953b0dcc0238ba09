#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "security/audit/audit_check.hpp"

namespace tamrel::security {

// The tenant-isolation findings, in their order: the two PHP pool findings, "tmp_isolation",
// "webroot_perm", "panel_secrets_perm" and "mariadb_grants", each where its subject exists.
AuditFindings isolationChecks();

// A customer PHP pool file: its file name and text.
struct PoolFile {
    std::string name;
    std::string text;
};

// "php_open_basedir" and "php_disable_functions"; none without a pool.
AuditFindings phpPoolHardeningChecks(const std::vector<PoolFile>& pools);

// What one customer's private temporary directory /tmp/<name> is like.
struct CustomerTmpDir {
    std::string name;
    bool examined = false;  // it exists and could be examined
    bool isDirectory = false;
    unsigned mode = 0;
    bool ownedByCustomer = false;
};

// "tmp_isolation"; none without a customer.
std::optional<SecurityAuditCheck> tmpIsolationCheck(const std::vector<CustomerTmpDir>& dirs);

// A name with the permission bits of what it names, unset when it could not be examined.
struct NamedMode {
    std::string name;
    std::optional<unsigned> mode;
};

// "webroot_perm" over every customer web root; none without one.
std::optional<SecurityAuditCheck> webrootPermCheck(const std::vector<NamedMode>& roots);

// "panel_secrets_perm" over the panel's secret files; none without one.
std::optional<SecurityAuditCheck> panelSecretsCheck(const std::vector<NamedMode>& files);

// "mariadb_grants" from the accounts query's output, or its failure.
SecurityAuditCheck mariadbGrantsCheck(const Result<std::string>& accounts);

}  // namespace tamrel::security
