#pragma once

#include <string_view>

// Only references to patterns here, so RE2's header stays with the files that match.
namespace re2 {
class RE2;
}
using re2::RE2;

// Validation and parsing patterns shared across the agent. Each is compiled once, while the
// process loads, and is read-only afterwards, so any number of request tasks may use them at the
// same time without a lock.
//
// Matching follows RE2: "\d", "\w" and "\s" are ASCII only, and without "(?m)" a "$" holds only at
// the very end of the text, so the anchored patterns refuse a value with a trailing line feed.
namespace tamrel::patterns {

// True when `re` is found anywhere in `text`; the anchored patterns thereby test the whole text.
bool matches(const RE2& re, std::string_view text);

// Shared by several subsystems.
const RE2& customerUsernamePattern();
const RE2& domainNamePattern();
const RE2& phpVersionPattern();
const RE2& dbNamePattern();
const RE2& dbUserPattern();
const RE2& sshUserPattern();
const RE2& sshHostPattern();
const RE2& hostnamePattern();
const RE2& cmsUsernamePattern();

// Core, customer runtimes and sites.
const RE2& sshDirectivePattern();  // group 1 keyword, group 2 value
const RE2& vhostLogPathPattern();  // group 1 the log file
const RE2& appUsernamePattern();   // at least two characters
const RE2& containerImagePattern();
const RE2& containerEnvPattern();
const RE2& containerPathPattern();
const RE2& cronEmailPattern();
const RE2& cronFieldPattern();
const RE2& phpSizePattern();
const RE2& phpErrorReportingPattern();
const RE2& phpDisableFunctionsPattern();
const RE2& nodeMajorPattern();
const RE2& pythonVersionPattern();
const RE2& envVarNamePattern();
const RE2& serverNamePattern();  // group 1 the names
const RE2& staleVhostSuffixPattern();
const RE2& sslCertDirectivePattern();  // group 1 the certificate or key file

// Site tools.
const RE2& htpasswdUserPattern();
const RE2& http5xxLinePattern();  // group 1 the status
const RE2& phpFatalLinePattern();
const RE2& statsUsernamePattern();
const RE2& scanProbePathPattern();
const RE2& subdomainLabelPattern();
const RE2& nginxDirectivePattern();  // group 1 name, group 2 value

// Databases and FTP accounts.
const RE2& pmaTempUserPattern();
const RE2& ftpUsernamePattern();
const RE2& masterFTPUserPattern();
const RE2& subscriptionIDPattern();
const RE2& masterFTPDomainPattern();

// Certificates and DNS.
const RE2& dnsAPITokenPattern();
const RE2& rfc2136ServerPattern();
const RE2& rfc2136PortPattern();
const RE2& tsigKeyNamePattern();
const RE2& tsigSecretPattern();

// Mail accounts and mail services.
const RE2& autodiscoverEmailPattern();  // group 1 the address
const RE2& dkimSelectorPattern();
const RE2& emailAddressPattern();
const RE2& emailCharsPattern();
const RE2& saslUsernamePattern();     // group 1 the sender
const RE2& userdbQuotaRulePattern();  // group 1 the quota, such as "500M"
const RE2& sharedFolderNamePattern();
const RE2& gatewayEmailPattern();

// Backup and restore.
const RE2& snapshotIDPattern();
const RE2& ftpHostPattern();
const RE2& rsyncPathPattern();
const RE2& rsyncExcludePattern();
const RE2& sftpPortPattern();

// Firewall.
const RE2& countryCodePattern();

// Host administration and logs.
const RE2& ignoredFailedUnitsPattern();
const RE2& logForwardHostPattern();
const RE2& accessLogStatusPattern();  // group 1 the status
const RE2& fqdnPattern();             // at least two labels
const RE2& archivePathPattern();

// Server roles and software lifecycle.
const RE2& packageVersionPattern();

// WordPress, Joomla, PrestaShop and staging.
const RE2& joomlaPathSegmentPattern();
const RE2& joomlaDBNamePattern();
const RE2& prestashopVersionPattern();
const RE2& wpPathSegmentPattern();
const RE2& wpSlugPattern();
const RE2& wpAdminLoginPattern();
const RE2& hideLoginSlugPattern();
const RE2& stagingUsernamePattern();

// Start-up self-healing.
const RE2& siteUserRepairPattern();
const RE2& authBasicRealmPattern();         // group 1 the realm
const RE2& authBasicUserFilePattern();      // group 1 the file
const RE2& mariadbProviderPluginPattern();  // group 1 the provider
const RE2& phpLocationLinePattern();
const RE2& dotLocationLinePattern();
const RE2& sslCertificateLinePattern();     // group 1 the file
const RE2& sslCertificateKeyLinePattern();  // group 1 the file

}  // namespace tamrel::patterns
