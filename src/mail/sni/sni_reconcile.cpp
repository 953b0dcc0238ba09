/*
 * Brings the SNI entries of Postfix and Dovecot in line with a set of wanted domains. After a
 * guard against an accidental wipe, one callback run by changeMailSNI clears out other domains and
 * then makes two passes over the wanted ones: first those with a lineage under their own name,
 * then those still without an entry, which may borrow a covering certificate. Errors while
 * clearing out stop the run, whereas a link that fails is only logged.
 */
#include "mail/sni/sni_reconcile.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "mail/sni/sni_apply.hpp"
#include "mail/sni/sni_entries.hpp"

namespace tamrel::mail {

namespace {

namespace stdfs = std::filesystem;

// Points the four entries of `domain` at a lineage's certificate and key; a link that cannot be
// made is logged under `failedMessage` and the others are still made.
void linkToLineage(const MailSNIPaths& paths, std::string_view domain, const std::string& cert,
                   const std::string& key, std::string_view failedMessage) {
    // Both directories get the same two targets. The table holds pointers to the caller's strings,
    // which outlive the loop, so the paths are not copied.
    const std::pair<std::string, const std::string*> links[] = {
        {sniCertPath(paths.postfixConfig.sniDir, domain), &cert},
        {sniKeyPath(paths.postfixConfig.sniDir, domain), &key},
        {sniCertPath(paths.dovecotLinkDir, domain), &cert},
        {sniKeyPath(paths.dovecotLinkDir, domain), &key},
    };
    for (const auto& [path, target] : links) {
        if (auto linked = relink(path, *target); !linked) {
            logWarn(failedMessage, {{"dst", path}, {"error", linked.error()}});
        }
    }
}

// The domain an entry of a certificate directory belongs to, or nothing for other entries.
std::optional<std::string> entryDomain(std::string name) {
    // Both suffixes are four characters long, so "example.org.pem" (15) and "example.org.key" (15)
    // both become "example.org" (11) and are kept or removed together.
    if (!name.ends_with(".pem") && !name.ends_with(".key")) return std::nullopt;
    if (name.ends_with(".pem")) name.resize(name.size() - 4);
    if (name.ends_with(".key")) name.resize(name.size() - 4);
    return name;
}

// Removes every certificate entry of `dir` whose domain is not wanted.
Result<void> removeUnwanted(const std::string& dir, const std::set<std::string>& wanted) {
    std::error_code ec;
    // Collected first and removed afterwards, because deleting from a directory while iterating
    // over it leaves open which entries the iterator still returns.
    std::vector<stdfs::path> unwanted;
    for (const auto& entry : stdfs::directory_iterator(dir, ec)) {
        auto domain = entryDomain(entry.path().filename().string());
        if (domain && !wanted.contains(*domain)) unwanted.push_back(entry.path());
    }
    // A directory that cannot be opened gives an end iterator, so the loop above runs zero times
    // and the error shows up only here.
    if (ec) return failf("read {}: {}", dir, ec.message());
    for (const stdfs::path& path : unwanted) {
        // Removing a symbolic link takes away the link alone, so the lineage files behind it stay.
        if (stdfs::remove(path, ec); ec) return failf("remove {}: {}", path.string(), ec.message());
    }
    return {};
}

}  // namespace

Outcome<MailSNIReconcileAnswer> reconcileMailSNI(const std::set<std::string>& wanted,
                                                 const MailSNIPaths& paths,
                                                 const MailSNILineages& lineages) {
    // An empty set would make every entry unwanted. With no entries on disk there is nothing to
    // lose, and the run goes on as usual.
    if (wanted.empty()) {
        if (int existing =
                countExistingSNIEntries(paths.postfixConfig.sniDir, paths.dovecotLinkDir);
            existing >= 1) {
            logWarn(
                "mail sni reconcile: refused wipe — empty domain list with existing SNI entries",
                {{"existing_entries", existing},
                 {"note", "call RepairTLS on the panel if you really want a teardown"}});
            return refuse(400, "refused_wipe",
                          fmt::format("Leere Domain-Liste bei {} bestehenden SNI-Einträgen — "
                                      "reconcile abgelehnt (Schutz vor Mass-Delete)",
                                      existing));
        }
    }
    // Lives outside the callback, which can return only success or an error. It counts domains,
    // not links: one linked domain adds 1 for its four entries.
    int linked = 0;
    auto applied = changeMailSNI(
        "sni reconcile",
        [&]() -> Result<void> {
            makeSNIDirs(paths);
            for (const std::string* dir : {&paths.postfixConfig.sniDir, &paths.dovecotLinkDir}) {
                if (auto removed = removeUnwanted(*dir, wanted); !removed) return removed;
            }
            std::set<std::string> ownLineage;
            for (const std::string& domain : wanted) {
                const std::string live = fmt::format("{}/{}/", lineages.liveDir, domain);
                // Certificate and key are needed together; a lineage with only one of them counts
                // as none, and the domain is left to the second pass.
                if (!fs::fileExists(live + "fullchain.pem") ||
                    !fs::fileExists(live + "privkey.pem")) {
                    continue;
                }
                linkToLineage(paths, domain, live + "fullchain.pem", live + "privkey.pem",
                              "mail SNI reconcile: symlink failed");
                ownLineage.insert(domain);
                ++linked;
            }
            // Runs after the own lineages so that a covering certificate is only a fallback. With
            // three wanted domains, one with its own lineage, one with an existing entry and one
            // that is covered, the answer is Domains 3 and Linked 2, as the kept entry is not
            // counted.
            for (const std::string& domain : wanted) {
                if (ownLineage.contains(domain) ||
                    fs::fileExists(sniCertPath(paths.dovecotLinkDir, domain))) {
                    continue;
                }
                auto [cert, key] = lineages.findCovering(domain);
                if (cert.empty()) continue;
                linkToLineage(paths, domain, cert, key,
                              "mail SNI reconcile: covering-cert symlink failed");
                ++linked;
            }
            return {};
        },
        paths);
    if (!applied) {
        logError("mail SNI reconcile failed", {{"error", applied.error()}});
        return refuse(500, applied.error().text(), "Mail-SNI konnte nicht abgeglichen werden");
    }
    logInfo("mail SNI reconciled",
            {{"domains_wanted", static_cast<int64_t>(wanted.size())}, {"linked", linked}});
    return MailSNIReconcileAnswer{.Domains = static_cast<int64_t>(wanted.size()), .Linked = linked};
}

}  // namespace tamrel::mail
