/*
 * Creates DKIM keys with rspamadm and reads their DNS records back. generateDKIMKey opens the
 * store, has the key written to a scratch directory, takes the record from the command's output
 * and lets placeDKIMKey write both into the store as <domain>.<selector>.key and .txt; readDKIMKey
 * needs only the .txt. Neither normalises its arguments, so both must be given the same normalised
 * domain and selector, or the file name will not match.
 */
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
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc::dkim {

namespace {

// 64 << 10 is 65536 bytes, the limit passed when a .txt record is read.
constexpr std::size_t dkimFileLimit = std::size_t{64} << 10;

std::optional<fs::Ownership> rspamdOwner() {
    // The first account that exists wins; with neither, placeDKIMKey gets no owner and leaves the
    // directory's ownership alone.
    for (const char* name : {"_rspamd", "rspamd"}) {
        if (auto account = host::lookupUserAccount(name)) {
            return fs::Ownership{account->uid, account->gid};
        }
    }
    return std::nullopt;
}

// The base directory must exist already; the levels below it are made relative to its handle. The
// handle returned is the store's own, and the base's is closed on return.
Result<fs::UniqueFd> openDKIMStore(const DKIMStore& store) {
    const int base = ::open(store.base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return std::unexpected(fs::sysError("open", store.base, errno));
    fs::UniqueFd baseFd(base);
    return fs::makeDirsAt(baseFd.get(), store.belowBase, 0750, std::nullopt, store.base);
}

}  // namespace

std::string normaliseDKIMDomain(std::string_view domain) {
    domain = text::trimSpace(domain);
    // Blanks are trimmed first so that the dot of a fully qualified name stands last: "
    // Example.COM. " becomes "example.com".
    if (domain.ends_with('.')) domain.remove_suffix(1);
    return text::toLowerAscii(domain);
}

std::string normaliseDKIMSelector(std::string_view selector) {
    return text::toLowerAscii(text::trimSpace(selector));
}

std::string parseDKIMTxtValue(std::string_view text) {
    // Text without quotes, the form placeDKIMKey stores, is only trimmed. In zone-file form a long
    // value is split into quoted strings, which are joined with nothing between them: ( "v=DKIM1;
    // " "p=MIIB" ) gives v=DKIM1; p=MIIB.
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

Outcome<DKIMKey> generateDKIMKey(const std::string& domain, const std::string& selector,
                                 std::stop_token stop, const DKIMStore& store) {
    // Opened before the key is made, so an unusable store is reported without running rspamadm.
    auto storeFd = openDKIMStore(store);
    if (!storeFd) {
        logError("failed to create dkim key dir", {{"error", storeFd.error()}});
        return refuse(500, storeFd.error().text(), "DKIM-Verzeichnis konnte nicht erstellt werden");
    }
    auto scratch = fs::TempDir::create("tamrel-dkim-");
    if (!scratch) {
        logError("failed to create dkim key dir", {{"error", scratch.error()}});
        return refuse(500, scratch.error().text(), "DKIM-Verzeichnis konnte nicht erstellt werden");
    }
    // The key is made outside the store, so a failed run leaves no partial key among those in use.
    const std::string scratchKey = scratch->path() + "/key";
    const auto generated = exec::runChecked(
        {"rspamadm", "dkim_keygen", "-s", selector, "-d", domain, "-k", scratchKey},
        {.stop = stop});
    if (!generated.ok()) {
        logError("rspamadm dkim_keygen failed", {{"error", generated.error()},
                                                 {"stderr", generated.said()},
                                                 {"domain", domain},
                                                 {"selector", selector}});
        return refuse(500, "rspamadm: " + std::string(generated.said()),
                      "DKIM-Schlüssel konnte nicht generiert werden");
    }
    // With -k the private key goes to the file, and standard output carries the DNS record.
    const std::string record = parseDKIMTxtValue(generated.result.out);
    // Collects a failed read of the scratch key and a failed write into the store, so both end in
    // the same report below.
    Result<void> placed;
    if (auto key = fs::readFile(scratchKey); !key) {
        placed = std::unexpected(key.error());
    } else {
        placed = placeDKIMKey(storeFd->get(), store.path(), domain + "." + selector, *key, record,
                              rspamdOwner());
    }
    if (!placed) {
        logError("failed to store dkim private key", {{"error", placed.error()}});
        return refuse(500, placed.error().text(), "DKIM-Schlüssel konnte nicht generiert werden");
    }
    logInfo("DKIM key generated", {{"domain", domain}, {"selector", selector}});
    return DKIMKey{.record = record, .selector = selector, .domain = domain};
}

Result<void> placeDKIMKey(int storeFd, const std::string& storePath, const std::string& name,
                          const std::string& key, const std::string& record,
                          const std::optional<fs::Ownership>& owner) {
    const fs::WriteAtOptions privateFile{.mode = 0600, .owner = owner};
    // Without the private key there is nothing to sign with, so this failure ends the call. A
    // failure to write the record is only logged, as the caller already holds its text.
    if (auto placed = fs::writeFileAt(storeFd, name + ".key", key, privateFile, storePath);
        !placed) {
        return placed;
    }
    if (auto written =
            fs::writeFileAt(storeFd, name + ".txt", record + "\n", privateFile, storePath);
        !written) {
        logWarn("failed to persist dkim txt record", {{"error", written.error()}});
    }
    // With AT_EMPTY_PATH and an empty name the change applies to the directory behind storeFd
    // itself, and no path is looked up again.
    if (owner && ::fchownat(storeFd, "", owner->uid, owner->gid, AT_EMPTY_PATH) != 0) {
        logWarn("failed to chown dkim key dir",
                {{"error", fs::sysError("chown", storePath, errno)}});
    }
    return {};
}

Outcome<DKIMKey> readDKIMKey(const std::string& domain, const std::string& selector,
                             const DKIMStore& store) {
    const std::string dir = store.path();
    const std::string path = dir + "/" + domain + "." + selector + ".txt";
    // Confined to the Rspamd user's directory, the store's parent, whose entries it may replace.
    auto text = fs::readCustomerFile(dir.substr(0, dir.rfind('/')), path, dkimFileLimit);
    if (!text) {
        // Only a missing file is answered with 404 and the request to generate a key first; other
        // failures are logged and give 500.
        if (errorIs(text.error(), ErrorCode::notFound)) {
            return refuse(404, "key not found",
                          "DKIM-Schlüssel nicht gefunden — bitte zuerst generieren");
        }
        logError("failed to read dkim txt file", {{"error", text.error()}, {"path", path}});
        return refuse(500, text.error().text(), "DKIM-Schlüssel konnte nicht gelesen werden");
    }
    // Parsed again on reading, so a .txt in quoted zone-file form works as well as the bare
    // record.
    return DKIMKey{.record = parseDKIMTxtValue(*text), .selector = selector, .domain = domain};
}

}  // namespace tamrel::mailsvc::dkim
