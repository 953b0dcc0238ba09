/*
 * Finds the certbot directory whose certificate covers the wanted names and has the latest start
 * date. lineageFor lets lineageOf sort out entries by name before it opens a certificate, and
 * returns the domain itself when no candidate is left.
 */
#include "certdns/dns/cert_lineage.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "certdns/certs/cert_reader.hpp"

namespace tamrel::certdns {

namespace {

// The domain itself, or the domain with certbot's "-NNNN" suffix.
bool lineageOf(std::string_view entry, std::string_view domain) {
    if (entry == domain) return true;
    // A digit must follow the dash: for "a.com" the entry "a.com-" has 6 characters, not more than
    // 5 + 1, and is turned down.
    if (!entry.starts_with(domain) || entry.size() <= domain.size() + 1) return false;
    std::string_view suffix = entry.substr(domain.size());
    return suffix.front() == '-' && std::all_of(suffix.begin() + 1, suffix.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string lineageFor(std::string_view domain, const std::vector<std::string>& names,
                       const std::string& liveDir) {
    std::string best(domain);
    std::optional<std::chrono::sys_seconds> bestIssued;
    // With ec, a directory that cannot be opened gives an empty loop, not an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(liveDir, ec)) {
        std::string name = entry.path().filename().string();
        if (!lineageOf(name, domain)) continue;
        auto cert = readCertificateFile(fmt::format("{}/{}/cert.pem", liveDir, name));
        if (!cert) continue;
        if (!std::ranges::all_of(names, [&](const std::string& n) {
                return std::ranges::find(cert->dnsNames, n) != cert->dnsNames.end();
            })) {
            continue;
        }
        // Directory order is unspecified, so dates decide; on a tie the first one met stays.
        if (bestIssued && cert->notBefore <= *bestIssued) continue;
        best = name;
        bestIssued = cert->notBefore;
    }
    return best;
}

}  // namespace tamrel::certdns
