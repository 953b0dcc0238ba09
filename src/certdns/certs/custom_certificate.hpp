#pragma once

#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/host/host_paths.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::certdns {

// The body of POST /api/v1/ssl/install-custom.
struct CustomSSLRequest {
    std::string Domain;
    std::string CertPEM;
    std::string KeyPEM;
    std::string ChainPEM;
    static constexpr auto fields() {
        using R = CustomSSLRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          requiredField("cert_pem", &R::CertPEM),
                          requiredField("key_pem", &R::KeyPEM), field("chain_pem", &R::ChainPEM)};
    }
};

// Under the domain's lock (the request checked, the pair one nginx can load): writes the pair
// into "<pairsDir><domain>/" (pairsDir: the customers' own pairs, host::customCertsDir, unless a
// test gives another; the directory 0700 when new, the certificate with its chain 0644, the key
// 0600) and switches the domain's site vhost to it, with its port-80 redirect, in one
// nginx transaction. The vhost must serve the domain and its www name for its own customer
// alone (409 otherwise). Every failure after the pair was written puts back the pair that was
// there before. Refusals are 500 with the step's message, or the 409.
Outcome<> installCustomCertificate(const Config& cfg, const tmpl::Template& httpsBlock,
                                   const CustomSSLRequest& request,
                                   const std::string& pairsDir = std::string(host::customCertsDir) +
                                                                 "/");

}  // namespace tamrel::certdns
