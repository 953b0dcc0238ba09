#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "mail/storage_paths.hpp"

namespace tamrel::mail {

// The per-domain certificates of the mail services. postfixSniDir is the record of which
// domains have SNI: <domain>.pem (certificate with chain) and <domain>.key, each a file written
// from PEM or a link into a Let's Encrypt lineage. dovecotSniDir holds links with the same
// names. The map, its database and the Dovecot snippet are derived from the Postfix directory.
inline constexpr const char* postfixSniDir = postfix::sniDir();
inline constexpr const char* dovecotSniDir = dovecot::sniDir();
inline constexpr const char* postfixSniMap = postfix::sniMap();
inline constexpr const char* dovecotSniSnippet = dovecot::sniConf();

// What a change of the SNI entries reads and writes, with the host's own files as defaults: the
// Postfix change's files (postfixConfig.sniDir, .sniMap and .sniMapDb among them), the
// Dovecot links and snippet, and the Dovecot change's directory that holds the snippet.
struct MailSNIPaths {
    postfix::ChangePaths postfixConfig{};
    dovecot::ChangePaths dovecotConfig{};
    std::string dovecotLinkDir = dovecotSniDir;
    std::string dovecotSnippet = dovecotSniSnippet;
};

// The snippet that keeps Dovecot serving without per-domain certificates when its SNI blocks
// broke its configuration.
inline constexpr std::string_view disabledDovecotSNISnippet =
    "# Veltrax — Mail SNI (auto-generated, do not edit)\n# Disabled due to config error\n";

// The two files of `domain` in `dir`.
std::string sniCertPath(std::string_view dir, std::string_view domain);
std::string sniKeyPath(std::string_view dir, std::string_view domain);

// The domains of `dir` that the map and the snippet name, in file name order: <domain>.pem and
// <domain>.key both reach a file (links resolve) and the name is a domain name. A certificate
// whose key is missing, or a link whose lineage is gone, is left out, so one stale entry never
// breaks the map of every other domain. A directory that cannot be read gives none.
std::vector<std::string> configuredSNIDomains(const std::string& dir = postfixSniDir);

// The number of different names with a ".pem" entry in either directory (one that cannot be read
// counts as empty).
int countExistingSNIEntries(const std::string& postfixDir = postfixSniDir,
                            const std::string& dovecotDir = dovecotSniDir);

// The Postfix SNI map: "<domain> <key path> <certificate path>" per domain, key first, naming
// the files in `postfixDir`.
std::string sniMapText(const std::vector<std::string>& domains,
                       std::string_view postfixDir = postfixSniDir);

// The Dovecot SNI snippet: the header line, then one local_name block per domain naming its
// links in `dovecotDir`, in the syntax of `version`.
std::string dovecotSNISnippet(const std::vector<std::string>& domains, dovecot::Version version,
                              std::string_view dovecotDir = dovecotSniDir);

}  // namespace tamrel::mail
