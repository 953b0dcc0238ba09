/*
 * Answers the read-only requests about certificates on disk: a domain's PEM pair, its description,
 * and the list. Single lookups try Let's Encrypt before the custom directory and stop at the first
 * hit; the list walks both in that order. Descriptions come from parseCertFile, and the files are
 * read anew for each request.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "certdns/certs/cert_reader.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

namespace {

struct CertPlace {
    std::string certPath;
    std::string keyPath;
    // A view, so it must point at text that outlives the place; placesOf gives it string literals.
    std::string_view type;
};

// The two places of a domain's pair, in the order they are tried.
std::vector<CertPlace> placesOf(std::string_view domain) {
    std::vector<CertPlace> places;
    for (auto [dir, type] : {std::pair{letsencrypt::liveDir(), std::string_view("letsencrypt")},
                             std::pair{host::customCertsDir, std::string_view("custom")}}) {
        places.push_back({fmt::format("{}/{}/fullchain.pem", dir, domain),
                          fmt::format("{}/{}/privkey.pem", dir, domain), type});
    }
    return places;
}

// Answers 400 and gives false when the path's domain is no domain name.
bool checkDomainParam(http::Context& ctx, std::string_view domain) {
    // The domain becomes a directory name in placesOf, so both handlers call this before a path is
    // built, and return at once on false because the answer is already given.
    if (patterns::matches(patterns::domainNamePattern(), domain)) return true;
    ctx.envelope(400, nullptr, "invalid domain", "");
    return false;
}

// The descriptions of every certificate directory in `dir` (name order); symbolic
// links, plain files, `skip` and what does not parse are left out.
void listCertDir(std::string_view dir, std::string_view type, std::string_view skip, Json& out) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that is missing or cannot be opened gives the end iterator at once and adds
    // nothing; an error on the way ends the scan with the names found so far.
    for (std::filesystem::directory_iterator it(std::string(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        // is_directory follows links, so a link to a directory needs the second test.
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        std::string name = it->path().filename().string();
        if (name != skip) names.push_back(std::move(name));
    }
    std::ranges::sort(names);
    for (const std::string& name : names) {
        // The directory name only locates the files. The domain shown comes from the certificate,
        // so "example.org-0001" can appear as "example.org".
        const std::string base = fmt::format("{}/{}/", dir, name);
        auto info = parseCertFile(base + "fullchain.pem", base + "privkey.pem", type);
        if (info) out.push_back(std::move(*info));
    }
}

}  // namespace

void SSLHandler::GetCert(http::Context& ctx) const {
    const std::string domain(ctx.param("domain"));
    if (!checkDomainParam(ctx, domain)) return;
    for (const CertPlace& place : placesOf(domain)) {
        auto cert = fs::readFile(place.certPath);
        auto key = fs::readFile(place.keyPath);
        // Half a pair is no hit: a certificate whose key cannot be read falls through to the next
        // place.
        if (cert && key) {
            return ctx.envelope(200, Json{{"cert_pem", *cert}, {"key_pem", *key}}, nullptr, "OK");
        }
    }
    ctx.envelope(404, nullptr, "no certificate found", "Kein Zertifikat gefunden");
}

void SSLHandler::CertInfo(http::Context& ctx) const {
    const std::string domain(ctx.param("domain"));
    if (!checkDomainParam(ctx, domain)) return;
    for (const CertPlace& place : placesOf(domain)) {
        // Here the certificate alone decides; the key's path is reported without the key being
        // opened.
        auto info = parseCertFile(place.certPath, place.keyPath, place.type);
        if (info) return ctx.envelope(200, std::move(*info), nullptr, "OK");
    }
    ctx.envelope(404, nullptr, "not found", "Kein Zertifikat gefunden");
}

void SSLHandler::ListCerts(http::Context& ctx) const {
    // A domain with a certificate in both places appears twice, told apart by "cert_type".
    Json list = Json::array();
    listCertDir(letsencrypt::liveDir(), "letsencrypt", "README", list);
    listCertDir(host::customCertsDir, "custom", "", list);
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

}  // namespace tamrel::certdns
