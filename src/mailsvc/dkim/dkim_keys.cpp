#include "mailsvc/dkim/dkim_keys.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/exec/checked_run.hpp"
#include "core/fs/confined_open.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/temp_dir.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/mailsvc_paths.hpp"

namespace tamrel::mailsvc::dkim {

namespace {

// The store's parent is the Rspamd user's, its own parent root's: the store is opened from there
// without following links.
constexpr const char* dkimStoreBase = "/var/lib";
constexpr const char* dkimStoreBelowBase = "rspamd/dkim";
constexpr std::size_t dkimFileLimit = std::size_t{64} << 10;

DKIMAnswer envelope(int status, Json data, Json error, std::string_view message) {
    return {status,
            Json{{"data", std::move(data)}, {"error", std::move(error)}, {"message", message}}};
}

std::optional<fs::Ownership> rspamdOwner() {
    for (const char* name : {"_rspamd", "rspamd"}) {
        if (auto account = host::lookupUserAccount(name)) {
            return fs::Ownership{account->uid, account->gid};
        }
    }
    return std::nullopt;
}

Result<fs::UniqueFd> openDKIMStore() {
    const int base = ::open(dkimStoreBase, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return std::unexpected(fs::sysError("open", dkimStoreBase, errno));
    fs::UniqueFd baseFd(base);
    return fs::makeDirsAt(baseFd.get(), dkimStoreBelowBase, 0750, std::nullopt, dkimStoreBase);
}

Json keyData(const std::string& record, const std::string& selector, const std::string& domain) {
    return Json{{"dns_record", record}, {"selector", selector}, {"domain", domain}};
}

}  // namespace

std::string normaliseDKIMDomain(std::string_view domain) {
    domain = text::trimSpace(domain);
    if (domain.ends_with('.')) domain.remove_suffix(1);
    return text::toLowerAscii(domain);
}

std::string normaliseDKIMSelector(std::string_view selector) {
    return text::toLowerAscii(text::trimSpace(selector));
}

std::string parseDKIMTxtValue(std::string_view text) {
    if (text.find('"') == std::string_view::npos) return std::string(text::trimSpace(text));
    std::string value;
    bool inside = false;
    for (char c : text) {
        if (c == '"') {
            inside = !inside;
        } else if (inside) {
            value += c;
        }
    }
    return std::string(text::trimSpace(value));
}

DKIMAnswer generateDKIMKey(const std::string& domain, const std::string& selector) {
    auto store = openDKIMStore();
    if (!store) {
        logError("failed to create dkim key dir", {{"error", store.error()}});
        return envelope(500, nullptr, store.error().text(),
                        "DKIM-Verzeichnis konnte nicht erstellt werden");
    }
    auto scratch = fs::TempDir::create("tamrel-dkim-");
    if (!scratch) {
        logError("failed to create dkim key dir", {{"error", scratch.error()}});
        return envelope(500, nullptr, scratch.error().text(),
                        "DKIM-Verzeichnis konnte nicht erstellt werden");
    }
    const std::string scratchKey = scratch->path() + "/key";
    const auto generated = exec::runChecked(
        {"rspamadm", "dkim_keygen", "-s", selector, "-d", domain, "-k", scratchKey});
    if (!generated.ok()) {
        logError("rspamadm dkim_keygen failed", {{"error", generated.error()},
                                                 {"stderr", generated.said()},
                                                 {"domain", domain},
                                                 {"selector", selector}});
        return envelope(500, nullptr, "rspamadm: " + std::string(generated.said()),
                        "DKIM-Schlüssel konnte nicht generiert werden");
    }
    const std::string name = domain + "." + selector;
    const std::optional<fs::Ownership> owner = rspamdOwner();
    const std::string storePath = std::string(dkimStoreBase) + "/" + dkimStoreBelowBase;
    auto key = fs::readFile(scratchKey);
    if (key) {
        if (auto placed = fs::writeFileAt(store->get(), name + ".key", *key,
                                          {.mode = 0600, .owner = owner}, storePath);
            !placed) {
            key = std::unexpected(placed.error());
        }
    }
    if (!key) {
        logError("failed to store dkim private key", {{"error", key.error()}});
        return envelope(500, nullptr, key.error().text(),
                        "DKIM-Schlüssel konnte nicht generiert werden");
    }
    const std::string record = parseDKIMTxtValue(generated.result.out);
    if (auto written = fs::writeFileAt(store->get(), name + ".txt", record + "\n",
                                       {.mode = 0600, .owner = owner}, storePath);
        !written) {
        logWarn("failed to persist dkim txt record", {{"error", written.error()}});
    }
    if (owner && ::fchownat(store->get(), "", owner->uid, owner->gid, AT_EMPTY_PATH) != 0) {
        logWarn("failed to chown dkim key dir",
                {{"error", fs::sysError("chown", storePath, errno)}});
    }
    logInfo("DKIM key generated", {{"domain", domain}, {"selector", selector}});
    return envelope(201, keyData(record, selector, domain), nullptr,
                    "DKIM-Schlüssel erfolgreich generiert");
}

DKIMAnswer readDKIMKey(const std::string& domain, const std::string& selector) {
    const std::string path = std::string(rspamdDkimDir) + "/" + domain + "." + selector + ".txt";
    auto text = fs::readCustomerFile("/var/lib/rspamd", path, dkimFileLimit);
    if (!text) {
        if (errorIs(text.error(), ErrorCode::notFound)) {
            return envelope(404, nullptr, "key not found",
                            "DKIM-Schlüssel nicht gefunden — bitte zuerst generieren");
        }
        logError("failed to read dkim txt file", {{"error", text.error()}, {"path", path}});
        return envelope(500, nullptr, text.error().text(),
                        "DKIM-Schlüssel konnte nicht gelesen werden");
    }
    return envelope(200, keyData(parseDKIMTxtValue(*text), selector, domain), nullptr, "OK");
}

void DKIMHandler::GenerateKey(http::Context& ctx) const {
    auto req = ctx.bindJson<generateDKIMRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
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
    const DKIMAnswer answer = generateDKIMKey(domain, selector);
    ctx.json(answer.status, answer.body);
}

void DKIMHandler::GetKey(http::Context& ctx) const {
    const std::string domain = normaliseDKIMDomain(ctx.query("domain").value_or(""));
    const std::string selector = normaliseDKIMSelector(ctx.query("selector").value_or(""));
    if (!patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    if (!patterns::matches(patterns::dkimSelectorPattern(), selector)) {
        return ctx.envelope(400, nullptr, "invalid selector", "Ungültiger DKIM-Selector");
    }
    const DKIMAnswer answer = readDKIMKey(domain, selector);
    ctx.json(answer.status, answer.body);
}

}  // namespace tamrel::mailsvc::dkim
