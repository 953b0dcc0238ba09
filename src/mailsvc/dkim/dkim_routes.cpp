/*
 * Answers the two DKIM routes. Both bring domain and selector into their stored form, refuse with
 * 400 what does not match the patterns, and only then call the key store functions, whose refusals
 * go out through answerRefusal. Normalising comes before the check, so the patterns judge the same
 * strings that are then used to make or find the key.
 */
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "mailsvc/dkim/dkim_keys.hpp"

namespace tamrel::mailsvc::dkim {

void DKIMHandler::GenerateKey(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<generateDKIMRequest>("Ungültige Anfrage");
    if (!req) return;
    const std::string domain = normaliseDKIMDomain(req->Domain);
    const std::string selector = normaliseDKIMSelector(req->Selector);
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (!patterns::matches(patterns::dkimSelectorPattern(), selector)) {
        return ctx.envelope(400, nullptr, "invalid selector",
                            "Ungültiger DKIM-Selector (erlaubt: Buchstaben, Ziffern, Bindestrich, "
                            "Unterstrich)");
    }
    // Generating gets the request's stop token, which the read in GetKey does without.
    auto key = generateDKIMKey(domain, selector, ctx.stopToken());
    if (!key) return answerRefusal(ctx, key.error());
    ctx.envelope(201, toJson(*key), nullptr, "DKIM-Schlüssel erfolgreich generiert");
}

void DKIMHandler::GetKey(http::Context& ctx) const {
    // A missing parameter becomes an empty string and meets the same pattern check as a given one,
    // so it has no refusal of its own.
    const std::string domain = normaliseDKIMDomain(ctx.query("domain").value_or(""));
    const std::string selector = normaliseDKIMSelector(ctx.query("selector").value_or(""));
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (!patterns::matches(patterns::dkimSelectorPattern(), selector)) {
        return ctx.envelope(400, nullptr, "invalid selector", "Ungültiger DKIM-Selector");
    }
    auto key = readDKIMKey(domain, selector);
    if (!key) return answerRefusal(ctx, key.error());
    ctx.envelope(200, toJson(*key), nullptr, "OK");
}

}  // namespace tamrel::mailsvc::dkim
