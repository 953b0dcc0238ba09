#include "security/audit/hardening_checks.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "core/certchain/cert_chain.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "security/audit/software_checks.hpp"

namespace tamrel::security {

namespace {

constexpr size_t hardeningListLimit = 5;
constexpr size_t sshAlgorithmListLimit = 4;

struct OutdatedAlgorithm {
    const char* name;
    const char* kind;
};

// Algorithms that vulnerability scans report when sshd offers them.
constexpr OutdatedAlgorithm outdatedSSHAlgorithms[] = {
    {"3des-cbc", "Cipher"},
    {"aes128-cbc", "Cipher"},
    {"aes192-cbc", "Cipher"},
    {"aes256-cbc", "Cipher"},
    {"arcfour", "Cipher"},
    {"blowfish-cbc", "Cipher"},
    {"hmac-md5", "MAC"},
    {"hmac-sha1", "MAC"},
    {"umac-64@openssh.com", "MAC"},
    {"diffie-hellman-group1-sha1", "KEX"},
    {"diffie-hellman-group14-sha1", "KEX"},
};

}  // namespace

std::optional<SecurityAuditCheck> ftpTLSCheck(std::string_view config) {
    if (config.empty()) return std::nullopt;
    static const RE2 required(R"((?mi)^\s*TLSRequired\s+(on|ctrl|both)\b)");
    static const RE2 engine(R"((?mi)^\s*TLSEngine\s+on\b)");
    if (RE2::PartialMatch(config, required)) {
        return SecurityAuditCheck{
            "ftp_tls", "pass",
            "ProFTPD verlangt TLS \u2014 FTP-Zugangsdaten werden nicht im Klartext übertragen", ""};
    }
    if (RE2::PartialMatch(config, engine)) {
        return SecurityAuditCheck{
            "ftp_tls", "warn",
            "ProFTPD bietet TLS an, erzwingt es aber nicht (TLSRequired fehlt) \u2014 Clients "
            "können weiterhin unverschlüsselt anmelden",
            "ftp"};
    }
    return SecurityAuditCheck{
        "ftp_tls", "fail",
        "ProFTPD läuft ohne TLS \u2014 FTP-Passwörter gehen im Klartext über das Netz", "ftp"};
}

std::optional<SecurityAuditCheck> sslChainCheck(const std::vector<ChainFile>& files) {
    if (files.empty()) return std::nullopt;
    std::vector<std::string> leafOnly;
    for (const ChainFile& f : files) {
        if (f.certificates < 2) leafOnly.push_back(f.dir);
    }
    if (!leafOnly.empty()) {
        return SecurityAuditCheck{
            "ssl_chain", "warn",
            fmt::format("{} von {} Zertifikaten liefern nur das Endzertifikat ohne "
                        "Zwischenzertifikat ({}) \u2014 Browser verzeihen das meist, Mail-Clients "
                        "und API-Aufrufe nicht",
                        leafOnly.size(), files.size(), capList(leafOnly, hardeningListLimit)),
            "ssl"};
    }
    return SecurityAuditCheck{
        "ssl_chain", "pass",
        fmt::format("Alle {} Zertifikate liefern die vollständige Kette aus \u2014 auch "
                    "Mail-Clients und API-Aufrufe verifizieren sauber",
                    files.size()),
        ""};
}

std::optional<SecurityAuditCheck> clickjackingCheck(std::string_view vhost) {
    if (vhost.empty()) return std::nullopt;
    static const RE2 frameHeader(R"((?mi)^\s*add_header\s+X-Frame-Options)");
    static const RE2 framePolicy(
        R"((?mi)add_header\s+Content-Security-Policy[^;]*frame-ancestors)");
    const bool policy = RE2::PartialMatch(vhost, framePolicy);
    if (!policy && !RE2::PartialMatch(vhost, frameHeader)) {
        return SecurityAuditCheck{
            "clickjacking_header", "warn",
            "Der Panel-Vhost sendet weder X-Frame-Options noch frame-ancestors \u2014 die "
            "Oberfläche lässt sich unsichtbar einbetten (Clickjacking). Tritt bei Installationen "
            "auf, deren Vhost älter ist als dieser Header.",
            ""};
    }
    return SecurityAuditCheck{
        "clickjacking_header", "pass",
        fmt::format("Clickjacking-Schutz im Panel-Vhost aktiv ({}) \u2014 die Oberfläche kann "
                    "nicht in fremde Seiten eingebettet werden",
                    policy ? "Content-Security-Policy: frame-ancestors" : "X-Frame-Options"),
        ""};
}

std::optional<SecurityAuditCheck> sshCryptoCheck(std::string_view dump) {
    if (text::trimSpace(dump).empty()) return std::nullopt;
    const std::string lowered = text::toLowerAscii(dump);
    std::vector<std::string> found;
    for (const OutdatedAlgorithm& a : outdatedSSHAlgorithms) {
        if (lowered.find(a.name) != std::string::npos) {
            found.push_back(fmt::format("{} ({})", a.name, a.kind));
        }
    }
    if (found.empty()) {
        return SecurityAuditCheck{"ssh_crypto", "pass",
                                  "SSH bietet keine veralteten Verfahren an (kein CBC, kein "
                                  "SHA-1-Schlüsselaustausch, kein MD5-MAC)",
                                  ""};
    }
    return SecurityAuditCheck{
        "ssh_crypto", "warn",
        fmt::format("SSH bietet {} veraltete Verfahren an ({}) \u2014 in Schwachstellen-Scans "
                    "regelmäßig als Finding",
                    found.size(), capList(found, sshAlgorithmListLimit)),
        "ssh"};
}

SecurityAuditCheck serverBannerCheck(std::string_view config) {
    static const RE2 bannerOn(R"((?mi)^\s*server_tokens\s+(on|build)\s*;)");
    static const RE2 bannerOff(R"((?mi)^\s*server_tokens\s+off\s*;)");
    if (RE2::PartialMatch(config, bannerOn)) {
        return {"server_banner", "warn",
                "Mindestens ein Vhost setzt server_tokens explizit auf on \u2014 dort sendet nginx "
                "seine Versionsnummer, auch wenn global off gesetzt ist",
                ""};
    }
    if (RE2::PartialMatch(config, bannerOff)) {
        return {"server_banner", "pass",
                "nginx verbirgt seine Versionsnummer (server_tokens off) \u2014 Angreifer bekommen "
                "keine Vorlage für passende Exploits",
                ""};
    }
    return {"server_banner", "warn",
            "nginx sendet seine Versionsnummer in jeder Antwort (server_tokens ist nicht off) "
            "\u2014 erleichtert die gezielte Exploit-Suche",
            ""};
}

AuditFindings hardeningChecks(AuditProbes& probes) {
    AuditFindings out;
    if (AuditProbes::onPath("proftpd")) {
        if (auto c = ftpTLSCheck(proftpdConfigText())) out.push_back(std::move(*c));
    }

    std::vector<ChainFile> chains;
    for (const std::string& path : fs::globPaths(letsencrypt::liveChainsGlob())) {
        std::string dir = path.substr(0, path.find_last_of('/'));
        chains.push_back({dir.substr(dir.find_last_of('/') + 1), countPEMCerts(path).value_or(0)});
    }
    if (auto c = sslChainCheck(chains)) out.push_back(std::move(*c));
    if (auto c = clickjackingCheck(fs::readFile(nginx::panelVhost()).value_or(""))) {
        out.push_back(std::move(*c));
    }
    if (AuditProbes::onPath("sshd")) {
        if (auto c = sshCryptoCheck(probes.sshdDump())) out.push_back(std::move(*c));
    }
    if (fs::fileExists(nginx::mainConf())) {
        std::string config = probes.nginxDump();
        if (config.empty()) {
            config = fs::readFile(nginx::mainConf()).value_or("");
            for (const std::string& path : fs::globPaths(nginx::confDGlob())) {
                config += "\n" + fs::readFile(path).value_or("");
            }
        }
        out.push_back(serverBannerCheck(config));
    }
    return out;
}

}  // namespace tamrel::security
