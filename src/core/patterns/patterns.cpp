/*
 * Holds the program's fixed regular expressions in one static set, compiled while the process
 * loads and handed out by reference through one accessor each. Some patterns judge a whole value
 * and are anchored at both ends; others search a longer text, such as a vhost file or a log line,
 * and capture a part of it. They check shape only, so numeric ranges and the existence of what is
 * named are left to callers. A new pattern needs a member in the set and an accessor.
 */
#include "core/patterns/patterns.hpp"

#include <cstdlib>

#include "core/log/log.hpp"
#include "core/patterns/fixed_pattern.hpp"

namespace tamrel::patterns {

namespace {

// Shared by every FixedPattern; apart from logging, RE2's defaults hold, so matching is
// case-sensitive and "." stops at a newline unless a pattern says otherwise.
RE2::Options quietOptions() {
    RE2::Options options;
    // The failure is logged once in our own format instead of on standard error.
    options.set_log_errors(false);
    return options;
}

// Without (?m), RE2's "^" and "$" mean the start and end of the whole text, so a value with a
// trailing newline fails the fully anchored patterns here.
struct All {
    FixedPattern customerUsername{R"(^[a-z][a-z0-9_-]{0,31}$)"};
    // Each label has 1 to 63 characters with a letter or digit at both ends. The dotted part may
    // be absent, so "localhost" passes; fqdn below demands at least one dot.
    FixedPattern domainName{
        R"(^[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)*$)"};
    FixedPattern phpVersion{R"(^\d+\.\d+$)"};
    FixedPattern dbName{R"(^[a-zA-Z0-9_]{1,64}$)"};
    FixedPattern dbUser{R"(^[a-zA-Z0-9_]{1,32}$)"};
    FixedPattern sshUser{R"(^[A-Za-z0-9_.][A-Za-z0-9_.-]{0,63}$)"};
    // Colons are allowed, even in front, so an IPv6 address such as "::1" passes, but not in
    // brackets.
    FixedPattern sshHost{R"(^[A-Za-z0-9_.:][A-Za-z0-9_.:-]{0,252}$)"};
    FixedPattern hostname{R"(^[a-zA-Z0-9][a-zA-Z0-9\-\.]{0,253}$)"};
    FixedPattern cmsUsername{R"(^[a-z][a-z0-9_]{0,31}$)"};

    // "Port 22" gives "Port" and "22". A "#" is no word character, so a commented line does not
    // match.
    FixedPattern sshDirective{R"((?m)^\s*(\w+)\s+(.+)$)"};
    // The only group is the path; (?:...) keeps the choice of directive from taking a number that
    // vhostLogDirs would have to skip.
    FixedPattern vhostLogPath{R"((?m)^\s*(?:access_log|error_log)\s+(\S+))"};
    // Needs at least two characters, where customerUsername accepts a single letter; both end at
    // 32.
    FixedPattern appUsername{R"(^[a-z][a-z0-9_-]{1,31}$)"};
    // A tag and a digest are each optional, in that order. The name part has no colon, so a
    // registry with a port, as in "localhost:5000/app", is refused.
    FixedPattern containerImage{
        R"(^[a-z0-9][a-z0-9._/-]*(:[a-zA-Z0-9._-]+)?(@sha256:[a-f0-9]{64})?$)"};
    // The value may be empty, as in "A=", but cannot hold a newline, so one entry stays one line.
    FixedPattern containerEnv{R"(^[A-Za-z_][A-Za-z0-9_]*=[^\n]*$)"};
    FixedPattern containerPath{R"(^/[A-Za-z0-9._][A-Za-z0-9._/-]*$)"};
    FixedPattern cronEmail{R"(^[a-zA-Z0-9._+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,}$)"};
    FixedPattern cronField{
        R"(^\*$|^\*/[0-9]+$|^[0-9]+(,[0-9]+)*$|^[0-9]+-[0-9]+$|^[0-9]+-[0-9]+/[0-9]+$|^[0-9]+$)"};
    // "128M" and a bare "128" pass; "128m" and "-1" do not.
    FixedPattern phpSize{R"(^\d+(K|M|G)?$)"};
    FixedPattern phpErrorReporting{R"(^[E_A-Z0-9 &|~()]*$)"};
    FixedPattern phpDisableFunctions{R"(^[a-zA-Z0-9_,]*$)"};
    FixedPattern nodeMajor{R"(^\d{1,2}$)"};
    FixedPattern pythonVersion{R"(^3\.\d{1,2}$)"};
    FixedPattern envVarName{R"(^[A-Za-z_][A-Za-z0-9_]*$)"};
    FixedPattern serverName{R"((?mi)^\s*server_name\s+([^;]+);)"};
    FixedPattern staleVhostSuffix{R"(\.stale-\d+$)"};
    // The optional "_key" is not a group, so group 1 is the path for the certificate and for its
    // key alike.
    FixedPattern sslCertDirective{R"((?mi)^\s*ssl_certificate(?:_key)?\s+([^;]+);)"};

    FixedPattern htpasswdUser{R"(^[a-zA-Z0-9_.@-]{1,64}$)"};
    // The quote that closes the request must come right before the status: in `HTTP/1.1" 502 157`
    // the group is "502", and a byte count such as 512 is not mistaken for one.
    FixedPattern http5xxLine{R"re("\s(5\d\d)\s)re"};
    FixedPattern phpFatalLine{R"(PHP (Fatal error|Parse error))"};
    FixedPattern statsUsername{R"(^[a-z_][a-z0-9_-]{0,31}$)"};
    // Unanchored, so a probe is found anywhere in the text. ".env" must be followed by the end, a
    // dot or a question mark: "/.env.bak" matches, "/.environment" does not.
    FixedPattern scanProbePath{
        R"((?i)\.env(\.|$|\?)|\.git/|wp-config\.php(\.|~|$)|phpinfo\.php|/info\.php$|credentials\.json|service-account\.json|jndi:|union\s+select|sleep\(\d)"};
    FixedPattern subdomainLabel{R"(^[a-zA-Z0-9]([a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?$)"};
    // The lazy value ends at the first semicolon and leaves out blanks before it: "gzip on ;"
    // gives "gzip" and "on".
    FixedPattern nginxDirective{R"((?m)^\s*(\w+)\s+(.+?)\s*;)"};

    FixedPattern pmaTempUser{R"(^pma_[a-f0-9]{16}$)"};
    FixedPattern ftpUsername{R"(^[a-zA-Z0-9_]{1,64}$)"};
    // "sub" followed by the same 1 to 10 digits that subscriptionID accepts.
    FixedPattern masterFTPUser{R"(^sub[0-9]{1,10}$)"};
    FixedPattern subscriptionID{R"(^[0-9]{1,10}$)"};
    FixedPattern masterFTPDomain{R"(^[a-zA-Z0-9][a-zA-Z0-9.\-]{0,253}$)"};

    FixedPattern dnsAPIToken{R"(^[A-Za-z0-9_-]{20,120}$)"};
    FixedPattern rfc2136Server{R"(^[A-Za-z0-9._:-]{1,253}$)"};
    // Five digits reach 99999, so a caller that needs a real port must still check the upper limit
    // and zero.
    FixedPattern rfc2136Port{R"(^[0-9]{1,5}$)"};
    FixedPattern tsigKeyName{R"(^[A-Za-z0-9._-]{1,253}$)"};
    FixedPattern tsigSecret{R"(^[A-Za-z0-9+/=]{8,256}$)"};

    FixedPattern autodiscoverEmail{R"((?i)<EMailAddress>\s*([^<\s]+)\s*</EMailAddress>)"};
    FixedPattern dkimSelector{R"(^[a-zA-Z0-9_\-]{1,63}$)"};
    FixedPattern emailAddress{R"(^[a-zA-Z0-9._%+\-]{1,64}@[a-zA-Z0-9.\-]{1,253}$)"};
    FixedPattern emailChars{R"(^[a-zA-Z0-9._%+\-@]{1,320}$)"};
    FixedPattern saslUsername{R"(sasl_username=([^\s,]+))"};
    // The unit stays in the group: "storage=1024M" gives "1024M".
    FixedPattern userdbQuotaRule{R"(userdb_quota_rule=\*:storage=(\d+M))"};
    FixedPattern sharedFolderName{R"(^[A-Za-z0-9 _\-]{1,64}$)"};
    FixedPattern gatewayEmail{R"(^[a-zA-Z0-9._%+\-]{1,64}@[a-zA-Z0-9.\-]{1,253}\.[a-zA-Z]{2,}$)"};

    // The parentheses make both anchors apply to both choices; without them "latest" would match
    // at the end of any text.
    FixedPattern snapshotID{R"(^([a-f0-9]{8,64}|latest)$)"};
    FixedPattern ftpHost{R"(^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$)"};
    FixedPattern rsyncPath{R"(^[a-zA-Z0-9_./@-]+$)"};
    FixedPattern rsyncExclude{R"(^[a-zA-Z0-9_./@*?-]+$)"};
    FixedPattern sftpPort{R"(^[0-9]{1,5}$)"};

    FixedPattern countryCode{R"(^[a-z]{2}$)"};

    FixedPattern ignoredFailedUnits{
        R"(^(getty@|user@|systemd-|autovt@|serial-getty@|dbus-|cloud-|grub-common|sshd-keygen|rc-local|e2scrub_reap|apparmor|notify-failure@|unbound-resolvconf))"};
    FixedPattern logForwardHost{R"(^[A-Za-z0-9._:-]{1,255}$)"};
    FixedPattern accessLogStatus{R"re(" (\d{3}) )re"};
    FixedPattern fqdn{
        R"(^[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?(\.[a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?)+$)"};
    FixedPattern archivePath{R"(^[a-zA-Z0-9_./@-]+$)"};

    FixedPattern packageVersion{R"(^[0-9]+(\.[0-9]+){2,3}$)"};

    FixedPattern joomlaPathSegment{R"(^[a-zA-Z0-9_\-]+$)"};
    FixedPattern joomlaDBName{R"(^[a-zA-Z0-9_]+$)"};
    FixedPattern prestashopVersion{R"(^[0-9]+\.[0-9]+\.[0-9]+$)"};
    // A dot may not come first, which rules out "." and ".." as a segment.
    FixedPattern wpPathSegment{R"(^[a-zA-Z0-9_\-][a-zA-Z0-9_.\-]*$)"};
    // No leading hyphen: the slug is an argument of wp-cli, which would read "--skip-plugins" as
    // an option of its own; no real plugin or theme slug starts with one.
    FixedPattern wpSlug{R"(^[a-zA-Z0-9_][a-zA-Z0-9_\-]{0,127}$)"};
    FixedPattern wpAdminLogin{R"(^[A-Za-z0-9_.\-]{3,60}$)"};
    // One character, 2 to 38 more and a last one make 4 to 40 in all, with no hyphen at either
    // end.
    FixedPattern hideLoginSlug{R"(^[a-z0-9][a-z0-9-]{2,38}[a-z0-9]$)"};
    FixedPattern stagingUsername{R"(^[a-z0-9_]{1,32}$)"};

    FixedPattern siteUserRepair{R"(^[a-z][a-z0-9_]{1,31}$)"};
    // The raw string has its own delimiter because the pattern contains a parenthesis followed by
    // a quote, which would end a plain one early.
    FixedPattern authBasicRealm{R"re(auth_basic\s+"([^"]*)")re"};
    FixedPattern authBasicUserFile{R"(auth_basic_user_file\s+([^;\n]+);)"};
    FixedPattern mariadbProviderPlugin{R"(plugin[-_]load[-_]add\s*=\s*provider_(\w+))"};
    // The literal vhost lines `    location ~ \.php$ {` and `    location ~ /\. {`, escaped.
    FixedPattern phpLocationLine{R"((?m)^    location ~ \\\.php\$ \{)"};
    // The four leading spaces are part of the match, so a line indented otherwise is not found.
    FixedPattern dotLocationLine{R"((?m)^    location ~ /\\\. \{)"};
    FixedPattern sslCertificateLine{R"(^ssl_certificate[ \t]+(\S+);)"};
    FixedPattern sslCertificateKeyLine{R"(^ssl_certificate_key[ \t]+(\S+);)"};
};

// A function's static is built on first use, so a caller running during another file's static
// initialization still gets a complete set.
const All& all() {
    static const All instance;
    return instance;
}

// Compiling while the process loads makes a broken text stop it before start-up begins, and
// keeps the first requests from paying for the compilation.
[[maybe_unused]] const All& compiledAtLoad = all();

}  // namespace

// A partial match: the whole text is judged only when the pattern itself has "^" and "$".
bool matches(const RE2& re, std::string_view text) {
    return RE2::PartialMatch(text, re);
}

// RE2 reports a bad pattern through ok() instead of throwing, so without this check the object
// would simply never match.
FixedPattern::FixedPattern(std::string_view text) : RE2(text, quietOptions()) {
    if (!ok()) {
        logError("built-in pattern does not compile", {{"pattern", text}, {"error", error()}});
        std::abort();
    }
}

// As with the accessors below, the reference lasts as long as the process, and threads may share
// it, since matching leaves an RE2 unchanged.
const RE2& customerUsernamePattern() {
    return all().customerUsername;
}
const RE2& domainNamePattern() {
    return all().domainName;
}
const RE2& phpVersionPattern() {
    return all().phpVersion;
}
const RE2& dbNamePattern() {
    return all().dbName;
}
const RE2& dbUserPattern() {
    return all().dbUser;
}
const RE2& sshUserPattern() {
    return all().sshUser;
}
const RE2& sshHostPattern() {
    return all().sshHost;
}
const RE2& hostnamePattern() {
    return all().hostname;
}
const RE2& cmsUsernamePattern() {
    return all().cmsUsername;
}

const RE2& sshDirectivePattern() {
    return all().sshDirective;
}
const RE2& vhostLogPathPattern() {
    return all().vhostLogPath;
}
const RE2& appUsernamePattern() {
    return all().appUsername;
}
const RE2& containerImagePattern() {
    return all().containerImage;
}
const RE2& containerEnvPattern() {
    return all().containerEnv;
}
const RE2& containerPathPattern() {
    return all().containerPath;
}
const RE2& cronEmailPattern() {
    return all().cronEmail;
}
const RE2& cronFieldPattern() {
    return all().cronField;
}
const RE2& phpSizePattern() {
    return all().phpSize;
}
const RE2& phpErrorReportingPattern() {
    return all().phpErrorReporting;
}
const RE2& phpDisableFunctionsPattern() {
    return all().phpDisableFunctions;
}
const RE2& nodeMajorPattern() {
    return all().nodeMajor;
}
const RE2& pythonVersionPattern() {
    return all().pythonVersion;
}
const RE2& envVarNamePattern() {
    return all().envVarName;
}
// Group 1 may hold several names, which the caller has to split at blanks.
const RE2& serverNamePattern() {
    return all().serverName;
}
const RE2& staleVhostSuffixPattern() {
    return all().staleVhostSuffix;
}
const RE2& sslCertDirectivePattern() {
    return all().sslCertDirective;
}

const RE2& htpasswdUserPattern() {
    return all().htpasswdUser;
}
const RE2& http5xxLinePattern() {
    return all().http5xxLine;
}
const RE2& phpFatalLinePattern() {
    return all().phpFatalLine;
}
const RE2& statsUsernamePattern() {
    return all().statsUsername;
}
const RE2& scanProbePathPattern() {
    return all().scanProbePath;
}
const RE2& subdomainLabelPattern() {
    return all().subdomainLabel;
}
const RE2& nginxDirectivePattern() {
    return all().nginxDirective;
}

const RE2& pmaTempUserPattern() {
    return all().pmaTempUser;
}
const RE2& ftpUsernamePattern() {
    return all().ftpUsername;
}
const RE2& masterFTPUserPattern() {
    return all().masterFTPUser;
}
const RE2& subscriptionIDPattern() {
    return all().subscriptionID;
}
const RE2& masterFTPDomainPattern() {
    return all().masterFTPDomain;
}

const RE2& dnsAPITokenPattern() {
    return all().dnsAPIToken;
}
const RE2& rfc2136ServerPattern() {
    return all().rfc2136Server;
}
const RE2& rfc2136PortPattern() {
    return all().rfc2136Port;
}
const RE2& tsigKeyNamePattern() {
    return all().tsigKeyName;
}
const RE2& tsigSecretPattern() {
    return all().tsigSecret;
}

const RE2& autodiscoverEmailPattern() {
    return all().autodiscoverEmail;
}
const RE2& dkimSelectorPattern() {
    return all().dkimSelector;
}
const RE2& emailAddressPattern() {
    return all().emailAddress;
}
const RE2& emailCharsPattern() {
    return all().emailChars;
}
const RE2& saslUsernamePattern() {
    return all().saslUsername;
}
const RE2& userdbQuotaRulePattern() {
    return all().userdbQuotaRule;
}
const RE2& sharedFolderNamePattern() {
    return all().sharedFolderName;
}
const RE2& gatewayEmailPattern() {
    return all().gatewayEmail;
}

const RE2& snapshotIDPattern() {
    return all().snapshotID;
}
const RE2& ftpHostPattern() {
    return all().ftpHost;
}
const RE2& rsyncPathPattern() {
    return all().rsyncPath;
}
const RE2& rsyncExcludePattern() {
    return all().rsyncExclude;
}
const RE2& sftpPortPattern() {
    return all().sftpPort;
}

const RE2& countryCodePattern() {
    return all().countryCode;
}

const RE2& ignoredFailedUnitsPattern() {
    return all().ignoredFailedUnits;
}
const RE2& logForwardHostPattern() {
    return all().logForwardHost;
}
// Group 1 is any three-digit status, where http5xxLinePattern accepts only those starting with 5.
const RE2& accessLogStatusPattern() {
    return all().accessLogStatus;
}
const RE2& fqdnPattern() {
    return all().fqdn;
}
const RE2& archivePathPattern() {
    return all().archivePath;
}

const RE2& packageVersionPattern() {
    return all().packageVersion;
}

const RE2& joomlaPathSegmentPattern() {
    return all().joomlaPathSegment;
}
const RE2& joomlaDBNamePattern() {
    return all().joomlaDBName;
}
const RE2& prestashopVersionPattern() {
    return all().prestashopVersion;
}
const RE2& wpPathSegmentPattern() {
    return all().wpPathSegment;
}
const RE2& wpSlugPattern() {
    return all().wpSlug;
}
const RE2& wpAdminLoginPattern() {
    return all().wpAdminLogin;
}
const RE2& hideLoginSlugPattern() {
    return all().hideLoginSlug;
}
const RE2& stagingUsernamePattern() {
    return all().stagingUsername;
}

// Unlike customerUsernamePattern, it refuses hyphens and single-letter names.
const RE2& siteUserRepairPattern() {
    return all().siteUserRepair;
}
const RE2& authBasicRealmPattern() {
    return all().authBasicRealm;
}
const RE2& authBasicUserFilePattern() {
    return all().authBasicUserFile;
}
// Accepts hyphens or underscores in the option name; "plugin_load_add = provider_lz4" gives "lz4".
const RE2& mariadbProviderPluginPattern() {
    return all().mariadbProviderPlugin;
}
const RE2& phpLocationLinePattern() {
    return all().phpLocationLine;
}
const RE2& dotLocationLinePattern() {
    return all().dotLocationLine;
}
// Matches only at the very start of the text, so it expects one line without indentation. A key
// line does not match, since a blank must follow "ssl_certificate".
const RE2& sslCertificateLinePattern() {
    return all().sslCertificateLine;
}
const RE2& sslCertificateKeyLinePattern() {
    return all().sslCertificateKeyLine;
}

}  // namespace tamrel::patterns
