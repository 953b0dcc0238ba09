/*
 * Turns the gateway's HTTP requests into calls of the map functions and writes each MailboxAnswer
 * back as the response envelope. An add binds its JSON body through the fields() of a request
 * struct, and a body that does not bind is answered with 400 before a map function runs. A removal
 * takes its key from the route parameter, and the reload takes no input. The handlers keep no
 * state between requests; the configuration is read only when a proxy line is added.
 */
#include "mail/gateway/mail_gateway_handler.hpp"

#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "mail/gateway/gateway_maps.hpp"

namespace tamrel::mail {

namespace {

struct TransportMapRequest {
    std::string Domain;
    std::string BackendHost;
    // Stays 0 when the body leaves the port out, as the field is optional; addTransportMap then
    // uses 24.
    int BackendPort = 0;

    static constexpr auto fields() {
        using R = TransportMapRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          requiredField("backend_host", &R::BackendHost),
                          field("backend_port", &R::BackendPort)};
    }
};

struct ProxyMapRequest {
    std::string Email;
    std::string BackendHost;
    // An omitted port stays 0 here too, but addDovecotProxyMap turns it into 993.
    int BackendPort = 0;

    static constexpr auto fields() {
        using R = ProxyMapRequest;
        return std::tuple{requiredField("email", &R::Email).email(),
                          requiredField("backend_host", &R::BackendHost),
                          field("backend_port", &R::BackendPort)};
    }
};

struct VirtualUserRequest {
    std::string Email;

    static constexpr auto fields() {
        return std::tuple{requiredField("email", &VirtualUserRequest::Email).email()};
    }
};

struct VirtualAliasRequest {
    std::string Source;
    std::string Destination;

    static constexpr auto fields() {
        using R = VirtualAliasRequest;
        // No address or domain rule is attached, because a source may be an address, a bare domain
        // or a catch-all such as @example.com; addVirtualAlias checks the pattern itself.
        return std::tuple{requiredField("source", &R::Source),
                          requiredField("destination", &R::Destination)};
    }
};

void answerGateway(http::Context& ctx, const MailboxAnswer& a) {
    ctx.envelope(a.status, a.data, a.error, a.message);
}

// The body bound, or the 400 answer with the binding's text and an empty message.
template <class R>
std::optional<R> bindGatewayBody(http::Context& ctx) {
    // On failure the response is already written, so a caller that gets nullopt must return
    // without answering again.
    auto req = ctx.bindJsonOr400<R>("");
    if (!req) return std::nullopt;
    return std::move(*req);
}

}  // namespace

void MailGatewayHandler::AddTransportMap(http::Context& ctx) const {
    if (auto r = bindGatewayBody<TransportMapRequest>(ctx)) {
        answerGateway(ctx, addTransportMap(r->Domain, r->BackendHost, r->BackendPort));
    }
}

void MailGatewayHandler::RemoveTransportMap(http::Context& ctx) const {
    // The parameter passes no field rule on its way, so the pattern check inside the map function
    // is the one that applies to it.
    answerGateway(ctx, removeTransportMap(ctx.param("domain")));
}

void MailGatewayHandler::AddDovecotProxyMap(http::Context& ctx) const {
    if (auto r = bindGatewayBody<ProxyMapRequest>(ctx)) {
        // cfg must point to a live Config whenever this route is served, since it is dereferenced
        // for the password word.
        answerGateway(ctx, addDovecotProxyMap(*cfg, r->Email, r->BackendHost, r->BackendPort));
    }
}

void MailGatewayHandler::RemoveDovecotProxyMap(http::Context& ctx) const {
    answerGateway(ctx, removeDovecotProxyMap(ctx.param("email")));
}

void MailGatewayHandler::AddVirtualUser(http::Context& ctx) const {
    if (auto r = bindGatewayBody<VirtualUserRequest>(ctx))
        answerGateway(ctx, addVirtualUser(r->Email));
}

void MailGatewayHandler::RemoveVirtualUser(http::Context& ctx) const {
    answerGateway(ctx, removeVirtualUser(ctx.param("email")));
}

void MailGatewayHandler::AddVirtualAlias(http::Context& ctx) const {
    if (auto r = bindGatewayBody<VirtualAliasRequest>(ctx)) {
        answerGateway(ctx, addVirtualAlias(r->Source, r->Destination));
    }
}

void MailGatewayHandler::RemoveVirtualAlias(http::Context& ctx) const {
    answerGateway(ctx, removeVirtualAlias(ctx.param("source")));
}

void MailGatewayHandler::Reload(http::Context& ctx) const {
    answerGateway(ctx, reloadMailGateway());
}

}  // namespace tamrel::mail
