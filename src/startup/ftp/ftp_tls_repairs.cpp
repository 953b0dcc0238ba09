#include "startup/ftp/ftp_tls_repairs.hpp"

#include <re2/re2.h>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"
#include "ftp/tls/ftp_tls.hpp"
#include "startup/ftp/proftpd_dropins.hpp"

namespace tamrel::startup {

const std::string_view ftpTLSFallbackText =
    "# Managed by tamrel Sitedesk — do not edit manually.\n"
    "<IfModule mod_tls.c>\n"
    "  TLSEngine                  on\n"
    "  TLSLog                     /var/log/proftpd/tls.log\n"
    "  TLSProtocol                TLSv1.2 TLSv1.3\n"
    "  TLSCipherSuite             HIGH:!aNULL:!MD5\n"
    "  TLSRSACertificateFile      /etc/ssl/certs/ssl-cert-snakeoil.pem\n"
    "  TLSRSACertificateKeyFile   /etc/ssl/private/ssl-cert-snakeoil.key\n"
    "  TLSOptions                 AllowClientRenegotiations\n"
    "  TLSRequired                off\n"
    "</IfModule>\n";

namespace {

std::string tlsCertificatePathOf(std::string_view text) {
    std::string path;
    for (std::string_view line : text::splitOn(text, '\n')) {
        auto fields = text::splitFields(line, " \t\r\v\f");
        if (fields.size() == 2 && fields[0] == "TLSRSACertificateFile") path = fields[1];
    }
    return path;
}

}  // namespace

std::optional<HardenedFTPTLS> hardenedFTPTLSText(std::string_view text) {
    if (text.find("snakeoil") != std::string_view::npos) return std::nullopt;
    HardenedFTPTLS hardened{std::string(text), tlsCertificatePathOf(text)};
    static const RE2 requiredOff(R"(TLSRequired\s+off)");
    RE2::GlobalReplace(&hardened.text, requiredOff, "TLSRequired                on");
    if (hardened.text.find("TLSCertificateChainFile") == std::string::npos &&
        !hardened.certPath.empty()) {
        if (size_t at = hardened.text.find("  TLSOptions"); at != std::string::npos) {
            hardened.text.insert(at, "  TLSCertificateChainFile    " + hardened.certPath + "\n");
        }
    }
    if (hardened.text == text) return std::nullopt;
    return hardened;
}

ProftpdFollowUp ensureFTPTLSConfig() {
    if (!hasProftpdConfDir() || fs::fileExists(ftp::ftpTLSSnippetPath)) {
        return ProftpdAction::none;
    }
    if (auto written = fs::writeFile(ftp::ftpTLSSnippetPath, ftpTLSFallbackText, {.mode = 0644});
        !written) {
        logWarn("ensureFTPTLSConfig: failed to write TLS config", {{"error", written.error()}});
        return ProftpdAction::none;
    }
    logInfo("ensureFTPTLSConfig: installed ProFTPD TLS snippet with snakeoil fallback");
    return ProftpdAction::reload;
}

ProftpdFollowUp ensureFTPTLSHardened() {
    auto text = fs::readFile(ftp::ftpTLSSnippetPath);
    if (!text) return ProftpdAction::none;
    auto hardened = hardenedFTPTLSText(*text);
    if (!hardened) return ProftpdAction::none;
    if (auto written = fs::writeFile(ftp::ftpTLSSnippetPath, hardened->text,
                                     {.mode = 0644, .keepExisting = true});
        !written) {
        logWarn("ensureFTPTLSHardened: write failed", {{"error", written.error()}});
        return ProftpdAction::none;
    }
    logInfo("ensureFTPTLSHardened: enforced TLSRequired on + chain file",
            {{"cert", hardened->certPath}});
    return ProftpdAction::reload;
}

}  // namespace tamrel::startup
