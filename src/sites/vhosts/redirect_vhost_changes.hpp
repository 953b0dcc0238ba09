#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "core/site_handler.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::sites {

// The body of POST /api/v1/redirect-vhost.
struct CreateRedirectVhostRequest {
    std::string Domain;
    std::vector<std::string> Aliases;
    std::string RedirectURL;
    std::int64_t RedirectType = 0;
    bool SSLEnabled = false;

    static constexpr auto fields() {
        using R = CreateRedirectVhostRequest;
        return std::tuple{
            requiredField("domain", &R::Domain).domain(), field("aliases", &R::Aliases),
            requiredField("redirect_url", &R::RedirectURL),
            field("redirect_type", &R::RedirectType), field("ssl_enabled", &R::SSLEnabled)};
    }
};

// Each value of `request` stands as one nginx argument: it must neither end its directive nor
// open a block.
Result<void> checkRedirectValues(const CreateRedirectVhostRequest& request);

// A redirect's vhost "<domain>.conf" lies in the sitesAvailable directory of the nginx
// transaction's paths and is enabled by a link of the same name in its sitesEnabled directory,
// so the transaction that writes or removes them captures both.

// Refuses with 409 when a name of the redirect is a customer's or its files are not the agent's
// redirect of the domain, with 500 when the template is not built in; then, as the nginx
// transaction "create-redirect <domain>", writes the redirect vhost (301 when no type is given,
// HTTPS when the domain has a certificate or it is asked for) and links it into the enabled
// directory. A failed transaction refuses with 500 and its error.
Outcome<> createRedirectVhost(const SiteHandlerState& handler,
                              const CreateRedirectVhostRequest& request,
                              const NginxTransactionPaths& paths = {});

// Refuses with 409 when the files are not the agent's redirect of the domain; then removes the
// link and the vhost as the nginx transaction "delete-redirect <domain>", refusing with 500 when
// it fails.
Outcome<> deleteRedirectVhost(const Config& cfg, const std::string& domain,
                              const NginxTransactionPaths& paths = {});

}  // namespace tamrel::sites
