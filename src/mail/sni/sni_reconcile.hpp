#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "certdns/certs/cert_reader.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "mail/sni/sni_files.hpp"

namespace tamrel::mail {

// What a reconcile answers: the number of wanted domains and of domains linked to a lineage.
struct MailSNIReconcileAnswer {
    int64_t Domains = 0;
    int Linked = 0;
    static constexpr auto fields() {
        using A = MailSNIReconcileAnswer;
        return std::tuple{field("domains", &A::Domains), field("linked", &A::Linked)};
    }
};

// Where a reconcile finds certificates: the lineages named after a domain under `liveDir`, and
// else the lineage whose certificate covers it (certificate and key paths, empty when none).
struct MailSNILineages {
    std::string liveDir = letsencrypt::liveDir();
    std::function<std::pair<std::string, std::string>(std::string_view)> findCovering =
        certdns::findCoveringLECert;
};

// Makes the entries equal to `wanted` (checked domain names in lower case): the entries of other
// domains are removed, each wanted domain is linked to its own lineage or else to one that
// covers it (a domain that keeps an entry of its own keeps it), and the result is applied to both
// services by changeMailSNI. An empty `wanted` while entries exist is refused with 400
// "refused_wipe"; a failed change with 500.
Outcome<MailSNIReconcileAnswer> reconcileMailSNI(const std::set<std::string>& wanted,
                                                 const MailSNIPaths& paths = {},
                                                 const MailSNILineages& lineages = {});

}  // namespace tamrel::mail
