#include "mail/sni/mail_sni_handler.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "certdns/certs/cert_reader.hpp"
#include "certdns/certs/custom_pair.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mail/sni/sni_apply.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

namespace {

namespace stdfs = std::filesystem;

struct MailSNIRequest {
    std::string Domain;
    std::string CertPEM;
    std::string KeyPEM;
    static constexpr auto fields() {
        using R = MailSNIRequest;
        return std::tuple{requiredField("domain", &R::Domain),
                          requiredField("cert_pem", &R::CertPEM),
                          requiredField("key_pem", &R::KeyPEM)};
    }
};

struct ReconcileMailSNIRequest {
    std::vector<std::string> Domains;
    static constexpr auto fields() {
        return std::tuple{field("domains", &ReconcileMailSNIRequest::Domains)};
    }
};

// A domain as the routes take it: trimmed and lower-cased; empty when it is no domain name.
std::string normalDomain(std::string_view raw) {
    std::string domain = text::toLowerAscii(text::trimSpace(raw));
    if (!patterns::matches(patterns::domainNamePattern(), domain)) return {};
    return domain;
}

void makeSNIDirs() {
    ::mkdir(postfixSniDir, 0700);
    ::mkdir(dovecotSniDir, 0700);
}

// Removes what lies at `path` (a link itself, never its target) and links it to `target`.
Result<void> relink(const std::string& path, const std::string& target) {
    std::error_code ec;
    stdfs::remove(path, ec);
    if (ec) return failf("remove {}: {}", path, ec.message());
    stdfs::create_symlink(target, path, ec);
    if (ec) return failf("symlink {} -> {}: {}", path, target, ec.message());
    return {};
}

// Points the four entries of `domain` at a lineage's certificate and key; a link that cannot be
// made is logged under `failedMessage` and the others are still made.
void linkToLineage(std::string_view domain, const std::string& cert, const std::string& key,
                   std::string_view failedMessage) {
    const std::pair<std::string, const std::string*> links[] = {
        {sniCertPath(postfixSniDir, domain), &cert},
        {sniKeyPath(postfixSniDir, domain), &key},
        {sniCertPath(dovecotSniDir, domain), &cert},
        {sniKeyPath(dovecotSniDir, domain), &key},
    };
    for (const auto& [path, target] : links) {
        if (auto linked = relink(path, *target); !linked) {
            logWarn(failedMessage, {{"dst", path}, {"error", linked.error()}});
        }
    }
}

// The domain an entry of a certificate directory belongs to, or nothing for other entries.
std::optional<std::string> entryDomain(std::string name) {
    if (!name.ends_with(".pem") && !name.ends_with(".key")) return std::nullopt;
    if (name.ends_with(".pem")) name.resize(name.size() - 4);
    if (name.ends_with(".key")) name.resize(name.size() - 4);
    return name;
}

// Removes every certificate entry of `dir` whose domain is not wanted.
Result<void> removeUnwanted(const std::string& dir, const std::set<std::string>& wanted) {
    std::error_code ec;
    std::vector<stdfs::path> unwanted;
    for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
        auto domain = entryDomain(entry.path().filename().string());
        if (domain && !wanted.contains(*domain)) unwanted.push_back(entry.path());
    }
    if (ec) return failf("read {}: {}", dir, ec.message());
    for (const stdfs::path& path : unwanted) {
        if (stdfs::remove(path, ec); ec) return failf("remove {}: {}", path.string(), ec.message());
    }
    return {};
}

}  // namespace

void SSLHandler::SetMailSNI(http::Context& ctx) const {
    auto req = ctx.bindJson<MailSNIRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    const std::string domain = normalDomain(req->Domain);
    if (domain.empty()) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    // Postfix and Dovecot would fail the handshake of every client naming this domain.
    if (auto refused = certdns::checkCustomPair(req->CertPEM, req->KeyPEM, "")) {
        return ctx.envelope(400, nullptr, refused->error, refused->message);
    }
    std::string_view failedMessage = "Mail-SNI-Konfiguration konnte nicht angewendet werden";
    auto applied = changeMailSNI("sni set", [&]() -> Result<void> {
        makeSNIDirs();
        const std::string cert = sniCertPath(postfixSniDir, domain);
        const std::string key = sniKeyPath(postfixSniDir, domain);
        // Written aside and renamed: a link a reconcile left there is replaced, never followed.
        if (auto written = fs::writeFile(cert, req->CertPEM, {.mode = 0600}); !written) {
            failedMessage = "Zertifikat konnte nicht gespeichert werden";
            return written;
        }
        if (auto written = fs::writeFile(key, req->KeyPEM, {.mode = 0600}); !written) {
            failedMessage = "Schlüssel konnte nicht gespeichert werden";
            return written;
        }
        if (auto linked = relink(sniCertPath(dovecotSniDir, domain), cert); !linked) {
            return linked;
        }
        return relink(sniKeyPath(dovecotSniDir, domain), key);
    });
    if (!applied) {
        logError("mail SNI certificate install failed",
                 {{"domain", domain}, {"error", applied.error()}});
        return ctx.envelope(500, nullptr, applied.error().text(), failedMessage);
    }
    logInfo("mail SNI certificate installed", {{"domain", domain}});
    ctx.envelope(200, nullptr, nullptr, "Mail-SNI-Zertifikat installiert");
}

void SSLHandler::DeleteMailSNI(http::Context& ctx) const {
    const std::string domain = normalDomain(ctx.param("domain"));
    if (domain.empty()) return ctx.envelope(400, nullptr, "invalid domain", "");
    auto applied = changeMailSNI("sni delete", [&]() -> Result<void> {
        for (const std::string& path :
             {sniCertPath(postfixSniDir, domain), sniKeyPath(postfixSniDir, domain),
              sniCertPath(dovecotSniDir, domain), sniKeyPath(dovecotSniDir, domain)}) {
            std::error_code ec;
            if (stdfs::remove(path, ec); ec) return failf("remove {}: {}", path, ec.message());
        }
        return {};
    });
    if (!applied) {
        logError("mail SNI certificate removal failed",
                 {{"domain", domain}, {"error", applied.error()}});
        return ctx.envelope(500, nullptr, applied.error().text(),
                            "Mail-SNI-Zertifikat konnte nicht entfernt werden");
    }
    logInfo("mail SNI certificate removed", {{"domain", domain}});
    ctx.envelope(200, nullptr, nullptr, "Mail-SNI-Zertifikat entfernt");
}

void SSLHandler::ReconcileMailSNI(http::Context& ctx) const {
    auto req = ctx.bindJson<ReconcileMailSNIRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid body");
    std::set<std::string> wanted;
    for (const std::string& raw : req->Domains) {
        if (std::string domain = normalDomain(raw); !domain.empty()) wanted.insert(domain);
    }
    if (wanted.empty()) {
        if (int existing = countExistingSNIEntries(); existing >= 1) {
            logWarn(
                "mail sni reconcile: refused wipe — empty domain list with existing SNI entries",
                {{"existing_entries", existing},
                 {"note", "call RepairTLS on the panel if you really want a teardown"}});
            return ctx.envelope(
                400, nullptr, "refused_wipe",
                fmt::format("Leere Domain-Liste bei {} bestehenden SNI-Einträgen — reconcile "
                            "abgelehnt (Schutz vor Mass-Delete)",
                            existing));
        }
    }
    int linked = 0;
    auto applied = changeMailSNI("sni reconcile", [&]() -> Result<void> {
        makeSNIDirs();
        for (const char* dir : {postfixSniDir, dovecotSniDir}) {
            if (auto removed = removeUnwanted(dir, wanted); !removed) return removed;
        }
        std::set<std::string> ownLineage;
        for (const std::string& domain : wanted) {
            const std::string live = letsencrypt::lineageDir(domain) + "/";
            if (!fs::fileExists(live + "fullchain.pem") || !fs::fileExists(live + "privkey.pem")) {
                continue;
            }
            linkToLineage(domain, live + "fullchain.pem", live + "privkey.pem",
                          "mail SNI reconcile: symlink failed");
            ownLineage.insert(domain);
            ++linked;
        }
        for (const std::string& domain : wanted) {
            if (ownLineage.contains(domain) || fs::fileExists(sniCertPath(dovecotSniDir, domain))) {
                continue;
            }
            auto [cert, key] = certdns::findCoveringLECert(domain);
            if (cert.empty()) continue;
            linkToLineage(domain, cert, key, "mail SNI reconcile: covering-cert symlink failed");
            ++linked;
        }
        return {};
    });
    if (!applied) {
        logError("mail SNI reconcile failed", {{"error", applied.error()}});
        return ctx.envelope(500, nullptr, applied.error().text(),
                            "Mail-SNI konnte nicht abgeglichen werden");
    }
    logInfo("mail SNI reconciled",
            {{"domains_wanted", static_cast<int64_t>(wanted.size())}, {"linked", linked}});
    ctx.envelope(200, Json{{"domains", wanted.size()}, {"linked", linked}}, nullptr,
                 "Mail-SNI reconciled");
}

}  // namespace tamrel::mail
