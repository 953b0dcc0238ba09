#include "certdns/certs/custom_pair.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/tls/openssl_ptr.hpp"

namespace tamrel::certdns {

namespace {

// Shorter RSA keys can be factored with the means of a well-funded attacker.
constexpr int minRSABits = 2048;

BioPtr memoryBio(std::string_view text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

X509Ptr readCertificate(BIO* bio) {
    return X509Ptr(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}

// True when every PEM block of `chain` is a certificate that parses, and there is at least one.
bool chainParses(std::string_view chain) {
    auto bio = memoryBio(chain);
    int count = 0;
    while (auto cert = readCertificate(bio.get())) ++count;
    // The loop ends at the text's end (no start line found) or at a block that does not parse.
    const unsigned long last = ERR_peek_last_error();
    const bool atEnd = ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    return count > 0 && atEnd;
}

}  // namespace

std::optional<PairRefusal> checkCustomPair(std::string_view certPem, std::string_view keyPem,
                                           std::string_view chainPem) {
    auto certBio = memoryBio(certPem);
    auto cert = readCertificate(certBio.get());
    ERR_clear_error();
    if (!cert) {
        return PairRefusal{"invalid cert_pem", "cert_pem does not look like a PEM certificate"};
    }
    auto keyBio = memoryBio(keyPem);
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, const_cast<char*>("")));
    ERR_clear_error();
    if (!key) {
        return PairRefusal{"invalid key_pem", "key_pem does not look like a PEM private key"};
    }
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA &&
        EVP_PKEY_get_bits(key.get()) < minRSABits) {
        return PairRefusal{fmt::format("key_pem is an RSA key of {} bits; at least {} are required",
                                       EVP_PKEY_get_bits(key.get()), minRSABits),
                           "RSA-Schlüssel unter 2048 Bit werden nicht angenommen"};
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return PairRefusal{"key_pem does not match cert_pem",
                           "Private Key passt nicht zum Zertifikat"};
    }
    if (!chainPem.empty() && !chainParses(chainPem)) {
        return PairRefusal{"invalid chain_pem", "chain_pem does not look like PEM certificates"};
    }
    return std::nullopt;
}

}  // namespace tamrel::certdns
