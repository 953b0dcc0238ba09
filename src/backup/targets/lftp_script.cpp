/*
 * Builds the text of lftp scripts from a target's fields. A script is the settings, then the open
 * command, then the caller's commands, joined by plain concatenation, so the separators between
 * the pieces matter.
 */
#include "backup/targets/lftp_script.hpp"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/patterns/patterns.hpp"

namespace tamrel::backup {

std::string lftpQuote(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\\') {
            quoted += "\\\\";
        } else if (c == '\'') {
            // Closes the quoted part, adds an escaped quote and opens a new part: a'b becomes
            // 'a'\''b'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

bool ftpIsPlain(std::string_view tls) {
    return tls == "none" || tls == "plain";
}

std::string lftpSettings(std::string_view tls, bool noCheckCert) {
    // Each setting ends with ";" so that lftpOpen's command can follow directly; that command has
    // none, so the caller's part begins with one.
    std::string settings =
        "set net:timeout 30;set net:max-retries 3;set net:reconnect-interval-base 5;"
        "set net:persist-retries 0;set mirror:parallel-transfer-count 2;set ftp:use-mdtm false;";
    if (ftpIsPlain(tls)) {
        settings += "set ftp:ssl-allow false;";
    } else if (tls == "implicit") {
        settings += "set ftp:ssl-force true;set ftp:ssl-protect-data true;set ftps:initial-prot P;";
    } else {
        settings += "set ftp:ssl-force true;set ftp:ssl-protect-data true;";
    }
    if (noCheckCert && !ftpIsPlain(tls)) settings += "set ssl:verify-certificate false;";
    return settings;
}

std::string lftpOpen(std::string_view host, std::int64_t port, std::string_view user,
                     std::string_view tls) {
    // The host goes into the URL unquoted, unlike the user, so it has to match the pattern first.
    if (!RE2::FullMatch(host, patterns::ftpHostPattern())) return "!false";
    return fmt::format("open -u {} --env-password -p {} {}://{}", lftpQuote(user),
                       port <= 0 ? 21 : port, tls == "implicit" ? "ftps" : "ftp", host);
}

std::string ftpBaseDir(std::string_view ftpPath) {
    while (!ftpPath.empty() && ftpPath.front() == '/') ftpPath.remove_prefix(1);
    while (!ftpPath.empty() && ftpPath.back() == '/') ftpPath.remove_suffix(1);
    return ftpPath.empty() ? "backups" : std::string(ftpPath);
}

bool lftpSafeText(std::string_view value) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and be
    // refused as below 0x20.
    return std::ranges::none_of(value, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

}  // namespace tamrel::backup
