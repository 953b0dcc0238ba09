/*
 * Replaces the first open_basedir entry of a customer's PHP-FPM pool with the customer's staging
 * home and makes the pool's master take it up. The text rewrite touches no file, and its empty
 * result ends the change early with success. Otherwise the content captured at the start serves
 * twice: as input of the rewrite and as the state put back when writing or reloading fails. The
 * pool directory's lock spans all of it, so no other holder can change the file between capture
 * and restore.
 */
#include "staging/publish/pool_widen.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "core/fs/atomic_write.hpp"
#include "core/log/log.hpp"
#include "core/patterns/fixed_pattern.hpp"
#include "core/php/pool_transaction.hpp"
#include "core/text/split.hpp"
#include "core/txn/prior_file.hpp"
#include "core/txn/service_change.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "staging/home/staging_checks.hpp"

namespace tamrel::staging {

std::optional<std::string> widenOpenBasedir(std::string_view poolText, std::string_view home) {
    // Anchored at the line start, so a directive commented out with ";" is left alone. The group
    // takes the rest of the line as the value.
    static const patterns::FixedPattern basedirLine(
        R"((?m)^php_admin_value\[open_basedir\]\s*=\s*([^\n]+)$)");
    std::string out;
    bool changed = false;
    re2::StringPiece input(poolText.data(), poolText.size());
    re2::StringPiece match[2];
    size_t pos = 0;
    while (pos <= poolText.size() &&
           basedirLine.Match(input, pos, poolText.size(), RE2::UNANCHORED, match, 2)) {
        // The match points into poolText itself, so pointer differences are offsets in it.
        const size_t start = match[0].data() - poolText.data();
        const size_t end = start + match[0].size();
        out.append(poolText.substr(pos, start - pos));
        std::vector<std::string_view> entries =
            text::splitOn(std::string_view(match[1].data(), match[1].size()), ':');
        if (entries.front() == home) {
            out.append(poolText.substr(start, end - start));
        } else {
            // With home "/home/u1", the value "/home/u1/site:/tmp" becomes "/home/u1:/tmp": later
            // entries keep their order, and spacing around "=" is made uniform.
            entries.front() = home;
            out += "php_admin_value[open_basedir] = " + fmt::format("{}", fmt::join(entries, ":"));
            changed = true;
        }
        // Stepping past an empty match keeps the loop from standing still.
        pos = end == start ? end + 1 : end;
    }
    // Also the result when the text has no open_basedir line at all.
    if (!changed) return std::nullopt;
    if (pos < poolText.size()) out.append(poolText.substr(pos));
    return out;
}

Result<void> widenPoolBaseDir(const Config& cfg, std::string_view branch, std::string_view user,
                              const runtimes::OrphanPoolPaths& orphans) {
    const std::string pool = runtimes::CustomerPoolPath(user, cfg.phpfpmPoolDir(branch));
    // Held from the first read to the end of the change, which therefore takes no lock itself.
    auto lock = php::lockPoolDirectory(branch);
    auto prior = capturePriorFile(pool);
    if (!prior) return wrap("read pool", prior.error());
    // Empty content means the file was missing at the capture, which is an error here: there is no
    // pool to widen.
    if (!prior->content) return failf("read pool: {} does not exist", pool);
    auto widened = widenOpenBasedir(*prior->content, stagingHome(user));
    // Nothing to change counts as success, with no write and no reload.
    if (!widened) return {};

    // The pool goes back from the capture above; the master takes the old pool up again only
    // once it is back.
    bool putBack = false;
    const ServiceRules plan{
        .service = "php-fpm pool",
        .reloads = {[&]() -> std::expected<void, StepFailure> {
            if (auto reloaded = runtimes::reloadCustomerFPM(user, branch, orphans); !reloaded) {
                return std::unexpected(
                    StepFailure{wrap("reload php-fpm", reloaded.error()).error(), {}});
            }
            return {};
        }},
        .undoOwn =
            [&] {
                auto restored = restorePriorFile(*prior);
                if (!restored) {
                    logError("php-fpm pool change: could not put a file back",
                             {{"path", pool}, {"error", restored.error()}});
                }
                // Read by afterPutBack, which must not reload while the changed pool may still be
                // on disk.
                putBack = restored.has_value();
            },
        .afterPutBack =
            [&](const ServiceRefusal& refusal) {
                // Only a refused reload calls for another one; after a failed write the master was
                // never told of the new pool.
                if (refusal.step == ServiceRefusal::Step::reload && putBack) {
                    (void)runtimes::reloadCustomerFPM(user, branch, orphans);
                }
            },
    };
    auto applied = applyServiceChange(plan, writing([&]() -> Result<void> {
                                          auto written = fs::writeIfChanged(pool, *widened,
                                                                            {.keepExisting = true});
                                          if (!written) return wrap("write pool", written.error());
                                          return {};
                                      }));
    if (!applied) return std::unexpected(applied.error().error);
    logInfo("widened pool open_basedir", {{"username", user}, {"php", branch}});
    return {};
}

}  // namespace tamrel::staging
