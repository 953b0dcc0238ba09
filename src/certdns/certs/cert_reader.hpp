#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::certdns {

// What the agent reads of one X.509 certificate.
struct CertificateFacts {
    std::string commonName;
    std::vector<std::string> dnsNames;  // subject alternative names of type DNS, in order
    std::chrono::sys_seconds notBefore;
    std::chrono::sys_seconds notAfter;
};

// The first PEM block of `pem` parsed as a certificate. Failures: "no PEM block in <where>", or
// the parse error when the first block is no certificate.
Result<CertificateFacts> readFirstCertificate(std::string_view pem, std::string_view where);

// The same for the file at `path`; a read error is returned as it is.
Result<CertificateFacts> readCertificateFile(const std::string& path);

// The JSON description of one certificate: "domain" (the common name, else the first DNS name,
// lower-cased), "cert_type", "cert_path", "key_path", "san_names" (the DNS names without the one
// equal to that name, ignoring case), "obtained_at" and "expires_at" (RFC 3339, UTC).
Result<Json> parseCertFile(const std::string& certPath, const std::string& keyPath,
                           std::string_view certType);

// True when the certificate at `path` is valid for at least 30 more days (from `now`) and lists
// every name (trimmed, compared lower-cased) among its DNS names; any read failure is false.
bool certCoversAllValid(
    const std::string& path, const std::vector<std::string>& names,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// True when the first certificate in the file lists `domain` among its DNS names, ignoring case;
// validity is not looked at.
bool certFileCoversDomain(const std::string& path, std::string_view domain);

// The certificate and key paths of the first lineage under letsencrypt::liveDir() (path order)
// whose certificate lists `domain` and whose key file exists; two empty texts when none does.
std::pair<std::string, std::string> findCoveringLECert(std::string_view domain);

}  // namespace tamrel::certdns
