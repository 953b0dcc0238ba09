/*
 * Reads X.509 certificates with OpenSSL and tells what they cover and until when. Each question
 * goes through readFirstCertificate, which turns the first PEM block into plain CertificateFacts,
 * so no OpenSSL object leaves it. parseCertFile makes the JSON description from those facts, while
 * the coverage checks compare their DNS names and count an unreadable file as not covering.
 * Certificates are read, not verified: signature and chain play no part.
 */
#include "certdns/certs/cert_reader.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "core/tls/openssl_ptr.hpp"

namespace tamrel::certdns {

namespace {

// Takes the earliest error of this thread's OpenSSL queue and drops the rest, so that a later call
// does not report a stale one.
std::string openSSLReason() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "malformed certificate";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

std::chrono::sys_seconds asnTime(const ASN1_TIME* t) {
    std::tm tm{};
    // A missing or unreadable time becomes the epoch, 1970-01-01T00:00:00Z; as an end date it
    // makes certCoversAllValid say no.
    if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    // The fields are in UTC, which timegm expects; mktime would shift them by the host's time
    // zone.
    return std::chrono::sys_seconds(std::chrono::seconds(timegm(&tm)));
}

std::string rfc3339(std::chrono::sys_seconds t) {
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", t);
}

}  // namespace

Result<CertificateFacts> readFirstCertificate(std::string_view pem, std::string_view where) {
    // The BIO reads `pem` in place without a copy, so the text must stay alive until the block is
    // read.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    // Whatever block comes first is taken, its label unchecked. In a fullchain.pem that is the
    // domain's own certificate; a leading private key fails below with "x509: ...".
    if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
        ERR_clear_error();
        return failf("no PEM block in {}", where);
    }
    // d2i_X509 moves the pointer it is given, so `data` keeps the start of the buffer for
    // OPENSSL_free.
    const unsigned char* cursor = data;
    X509Ptr cert(d2i_X509(nullptr, &cursor, length));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!cert) return failf("x509: {}", openSSLReason());

    CertificateFacts facts;
    X509_NAME* subject = X509_get_subject_name(cert.get());
    int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
        facts.commonName.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                                static_cast<size_t>(ASN1_STRING_length(cn)));
    }
    GeneralNamesPtr sans(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    // Without the extension `sans` is null and the list stays empty; entries of other kinds, such
    // as IP addresses, are passed over.
    for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans.get()); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(sans.get(), i);
        if (entry->type != GEN_DNS) continue;
        const ASN1_STRING* dns = entry->d.dNSName;
        facts.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                    static_cast<size_t>(ASN1_STRING_length(dns)));
    }
    facts.notBefore = asnTime(X509_get0_notBefore(cert.get()));
    facts.notAfter = asnTime(X509_get0_notAfter(cert.get()));
    return facts;
}

Result<CertificateFacts> readCertificateFile(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) return std::unexpected(text.error());
    return readFirstCertificate(*text, path);
}

Result<Json> parseCertFile(const std::string& certPath, const std::string& keyPath,
                           std::string_view certType) {
    auto facts = readCertificateFile(certPath);
    if (!facts) return std::unexpected(facts.error());
    std::string domain = facts->commonName;
    if (domain.empty() && !facts->dnsNames.empty()) domain = facts->dnsNames.front();
    Json sans = Json::array();
    for (const std::string& name : facts->dnsNames) {
        if (!text::equalsIgnoreCase(name, domain)) sans.push_back(name);
    }
    return Json{{"domain", text::toLowerAscii(domain)},
                {"cert_type", certType},
                {"cert_path", certPath},
                {"key_path", keyPath},
                {"san_names", std::move(sans)},
                {"obtained_at", rfc3339(facts->notBefore)},
                {"expires_at", rfc3339(facts->notAfter)}};
}

bool certCoversAllValid(const std::string& path, const std::vector<std::string>& names,
                        std::chrono::system_clock::time_point now) {
    auto facts = readCertificateFile(path);
    if (!facts) return false;
    // 720 hours are 30 days: a certificate that ends in 29 days already fails, one that ends in 31
    // passes.
    if (now + std::chrono::hours(720) > facts->notAfter) return false;
    std::vector<std::string> listed;
    for (const std::string& name : facts->dnsNames) listed.push_back(text::toLowerAscii(name));
    for (const std::string& name : names) {
        const std::string wanted = text::toLowerAscii(text::trimSpace(name));
        if (std::ranges::find(listed, wanted) == listed.end()) return false;
    }
    return true;
}

bool certFileCoversDomain(const std::string& path, std::string_view domain) {
    auto facts = readCertificateFile(path);
    if (!facts) return false;
    return std::ranges::any_of(facts->dnsNames, [&](const std::string& name) {
        return text::equalsIgnoreCase(name, domain);
    });
}

std::pair<std::string, std::string> findCoveringLECert(std::string_view domain) {
    for (const std::string& cert : fs::globPaths(letsencrypt::liveChainsGlob())) {
        if (!certFileCoversDomain(cert, domain)) continue;
        // Relies on the glob's paths ending in "fullchain.pem": cutting those 13 characters leaves
        // the directory with its slash, to which the key's name is added.
        std::string key =
            cert.substr(0, cert.size() - std::string_view("fullchain.pem").size()) + "privkey.pem";
        // A chain without its key file is passed over and the search goes on; when none fits, both
        // strings come back empty. The end date is not looked at.
        if (fs::fileExists(key)) return {cert, std::move(key)};
    }
    return {};
}

}  // namespace tamrel::certdns
