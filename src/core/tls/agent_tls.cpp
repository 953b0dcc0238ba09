/*
 * Finds or creates the certificate and key the agent serves. When either file is missing, a fresh
 * P-256 key is made, a certificate naming this host and its interface addresses is built and
 * signed with that key, and the two are written as PEM, the certificate first. The helpers return
 * failures as Result errors, and ensureAgentTLS logs them and answers false. Choosing between the
 * current and the legacy paths is a separate step that creates nothing.
 */
#include "core/tls/agent_tls.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/config/agent_paths.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/tls/openssl_ptr.hpp"

namespace tamrel {

namespace {

// ERR_get_error removes the oldest entry of this thread's error queue, so the text names the
// earliest cause still recorded there.
std::string opensslError() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "unknown OpenSSL error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    return buf;
}

std::string hostNameOrDefault() {
    // The zeroed buffer with its last byte held back keeps the name terminated even if gethostname
    // cuts it short.
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "tamrel-agent";
    return name;
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension is freed here whether or not adding it worked.
bool addExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Result<X509Ptr> buildCertificate(EVP_PKEY* key, const std::string& commonName,
                                 const std::vector<std::string>& ips) {
    X509Ptr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, which the extensions below need.
    if (!cert || X509_set_version(cert.get(), 2) != 1) return fail(opensslError());

    // A serial drawn uniformly below 2^128.
    BnPtr serial(BN_new());
    if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
        return fail(opensslError());
    }

    // The name belongs to the certificate and must not be freed. Setting the same name as issuer
    // further down is what marks the certificate as self-issued.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Veltrax IT"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    // 3650 days are 315,360,000 seconds, counted from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3650L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);

    // For a host "web1" the list starts "DNS:web1,DNS:localhost", followed by one "IP:" entry per
    // address. Clients match against these entries, so an address the host gains later is not
    // covered until a new certificate is made.
    std::string altNames = "DNS:" + commonName + ",DNS:localhost";
    for (const std::string& ip : ips) altNames += ",IP:" + ip;
    if (!addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_subject_alt_name, altNames)) {
        return fail(opensslError());
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return fail(opensslError());
    return cert;
}

// Runs `encode` against a memory BIO. The bytes it collects belong to the BIO, so they are copied
// into a string before the BIO is freed on return.
template <class Encode>
Result<std::string> pemText(Encode encode) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !encode(bio.get())) return fail(opensslError());
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

// Needs search permission on the directories of the path, but no read permission on the file
// itself.
bool canExamine(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::vector<std::string>> getLocalIPs() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return failf("list network interfaces: {}", std::strerror(errno));
    std::vector<std::string> ips;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs also lists interfaces without an address, with a null pointer here.
        if (it->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (it->ifa_addr->sa_family == AF_INET) {
            auto* addr = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
            // A top byte of 127 covers the whole IPv4 loopback block, not one address alone.
            if ((ntohl(addr->sin_addr.s_addr) >> 24) == 127) continue;
            inet_ntop(AF_INET, &addr->sin_addr, text, sizeof(text));
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            auto* addr = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&addr->sin6_addr) ||
                IN6_IS_ADDR_UNSPECIFIED(&addr->sin6_addr)) {
                continue;
            }
            inet_ntop(AF_INET6, &addr->sin6_addr, text, sizeof(text));
        } else {
            continue;
        }
        ips.emplace_back(text);
    }
    freeifaddrs(list);
    return ips;
}

AgentTlsPaths agentCertificatePair() {
    struct stat st {};
    // Only a certificate that is definitely absent leads to the legacy pair; any other stat error,
    // such as a refused permission, keeps the current paths. A host with neither certificate gets
    // the current paths too.
    if (::stat(agentpaths::agentTLSCert(), &st) != 0 && errno == ENOENT &&
        ::stat(agentpaths::legacyAgentTLSCert(), &st) == 0) {
        return {agentpaths::legacyAgentTLSCert(), agentpaths::legacyAgentTLSKey()};
    }
    return {agentpaths::agentTLSCert(), agentpaths::agentTLSKey()};
}

bool ensureAgentTLS(const std::string& certPath, const std::string& keyPath) {
    // One file alone cannot be completed: the new certificate carries the public half of the new
    // key, so both are made again.
    if (canExamine(certPath) && canExamine(keyPath)) return true;
    logInfo("generating self-signed TLS certificate for agent");

    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(certPath).parent_path();
    std::filesystem::create_directories(dir, ec);
    // Applied to a directory that already existed as well, since create_directories reports no
    // error for one.
    if (!ec) ::chmod(dir.c_str(), 0700);
    if (ec) {
        logError("failed to create TLS directory", {{"error", ec.message()}});
        return false;
    }

    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        logError("failed to generate TLS key", {{"error", opensslError()}});
        return false;
    }

    std::string commonName = hostNameOrDefault();
    auto ips = getLocalIPs();
    // Failing to list the interfaces does not stop the work; the certificate then names just the
    // host and localhost.
    std::vector<std::string> addresses = ips ? *ips : std::vector<std::string>{};

    auto cert = buildCertificate(key.get(), commonName, addresses);
    if (!cert) {
        logError("failed to create TLS certificate", {{"error", cert.error()}});
        return false;
    }
    auto certPem = pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, cert->get()) == 1; });
    if (!certPem) {
        logError("failed to create TLS certificate", {{"error", certPem.error()}});
        return false;
    }
    // Written aside and renamed, so a failure never leaves half a certificate for the next start
    // to load; an existing file keeps its mode.
    if (auto ok = fs::writeFile(certPath, *certPem, {.mode = 0644, .keepExisting = true}); !ok) {
        logError("failed to write TLS cert", {{"error", ok.error()}});
        return false;
    }

    // SEC 1 form: the PEM block "EC PRIVATE KEY".
    auto keyPem = pemText([&](BIO* bio) {
        return PEM_write_bio_PrivateKey_traditional(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                                    nullptr) == 1;
    });
    if (!keyPem) {
        logError("failed to marshal TLS key", {{"error", keyPem.error()}});
        return false;
    }
    // The key is readable by root alone, also when an older file with a wider mode was there.
    if (auto ok = fs::writeFile(keyPath, *keyPem, {.mode = 0600}); !ok) {
        logError("failed to write TLS key", {{"error", ok.error()}});
        return false;
    }

    logInfo("TLS certificate generated", {{"cert", certPath},
                                          {"validity", "10 years"},
                                          {"hostname", commonName},
                                          {"ips", addresses.size()}});
    return true;
}

}  // namespace tamrel
