#include "ftp/tls/ftp_tls.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/text/config_value.hpp"
#include "core/tls/openssl_ptr.hpp"

namespace tamrel::ftp {

namespace {

constexpr std::string_view pairMismatch = "Zertifikat und Schlüssel passen nicht zusammen";

std::string directive(std::string_view name, std::string_view value) {
    return fmt::format("  {:<27}{}\n", name, value);
}

BioPtr openPem(const std::string& path) {
    return BioPtr(BIO_new_file(path.c_str(), "r"));
}

std::optional<TLSPairRefusal> notAFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return TLSPairRefusal{fmt::format("{}: {}", path, std::strerror(errno)),
                              "Zertifikatsdatei nicht gefunden"};
    }
    if (!S_ISREG(st.st_mode)) {
        return TLSPairRefusal{fmt::format("{}: not a regular file", path),
                              "Zertifikatsdatei nicht gefunden"};
    }
    return std::nullopt;
}

}  // namespace

std::string renderFTPTLSSnippet(std::string_view certPath, std::string_view keyPath) {
    return "# Managed by tamrel Sitedesk — do not edit manually.\n"
           "<IfModule mod_tls.c>\n" +
           directive("TLSEngine", "on") + directive("TLSLog", "/var/log/proftpd/tls.log") +
           directive("TLSProtocol", "TLSv1.2 TLSv1.3") +
           directive("TLSCipherSuite", "HIGH:!aNULL:!MD5") +
           directive("TLSRSACertificateFile", certPath) +
           directive("TLSRSACertificateKeyFile", keyPath) +
           directive("TLSCertificateChainFile", certPath) +
           directive("TLSOptions", "AllowClientRenegotiations") + directive("TLSRequired", "on") +
           "</IfModule>\n";
}

bool validFTPTLSPath(std::string_view path) {
    for (unsigned char c : path) {
        if (c <= ' ' || c == 0x7f) return false;
        if (std::string_view("\"'`$;&|<>").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    // ProFTPD expands "%{env:…}" in a value and reads a backslash as an escape or a line
    // continuation: the file it loaded would not be the one checked here.
    return text::checkConfigValue("path", path, text::ConfigSyntax::proftpd, text::ValueForm::word)
        .has_value();
}

std::optional<TLSPairRefusal> checkFTPTLSPair(const std::string& certPath,
                                              const std::string& keyPath) {
    if (auto refused = notAFile(certPath)) return refused;
    if (auto refused = notAFile(keyPath)) return refused;
    // What OpenSSL queues about a file that does not parse must not reach this thread's next
    // TLS work.
    struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clearErrors;
    auto certBio = openPem(certPath);
    X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        return TLSPairRefusal{fmt::format("{}: no PEM certificate", certPath),
                              std::string(pairMismatch)};
    }
    auto keyBio = openPem(keyPath);
    // An empty passphrase callback: a key that asks for one is refused, never waited on.
    PkeyPtr key(keyBio
                    ? PEM_read_bio_PrivateKey(
                          keyBio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                    : nullptr);
    if (!key) {
        return TLSPairRefusal{fmt::format("{}: no PEM private key", keyPath),
                              std::string(pairMismatch)};
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        return TLSPairRefusal{
            fmt::format("private key {} does not belong to certificate {}", keyPath, certPath),
            std::string(pairMismatch)};
    }
    return std::nullopt;
}

}  // namespace tamrel::ftp
