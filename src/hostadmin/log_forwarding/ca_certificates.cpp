/*
 * Turns a PEM text into owned X509 objects, all or nothing, by comparing the number of
 * certificates read with the number of BEGIN markers.
 */
#include "hostadmin/log_forwarding/ca_certificates.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace tamrel::hostadmin {

Result<std::vector<X509Ptr>> parsePEMCertificates(std::string_view pem) {
    size_t blocks = 0;
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++blocks;
    }
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return fail("no memory for the certificate text");
    std::vector<X509Ptr> certs;
    // Reading ends at the first block that fails just as it does at the end of the text. With
    // three blocks and a broken second one, one certificate stands against three markers and the
    // text is rejected.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certs.emplace_back(cert);
    }
    // Even a normal end of input leaves an error in OpenSSL's queue, which a later reader would
    // take for its own.
    ERR_clear_error();
    if (certs.empty()) return fail("no certificate in the PEM text");
    if (certs.size() != blocks) return fail("a certificate of the PEM text does not parse");
    return certs;
}

}  // namespace tamrel::hostadmin
