/*
 * Applies named hardening steps to one Joomla installation and collects which succeeded and which
 * failed. hardenJoomla hands each name to applyJoomlaHardening, which does the short steps itself
 * and calls a helper for the longer ones. A failed step returns its error instead of ending the
 * run, and the error's text names the action, so the caller can match it to the request.
 */
#include "joomla/security/joomla_hardening.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/exec/customer_run.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/site/joomla_files.hpp"

namespace tamrel::joomla {

namespace {

Result<void> disableJoomlaFtpLayer(const JoomlaSite& site) {
    auto text = readJoomlaFile(site, "configuration.php");
    if (!text) return wrap("disable_ftp_layer: read", text.error());
    auto st = statJoomlaEntry(site, "configuration.php");
    // The mask drops the file type bits and keeps the permissions. If the file cannot be examined,
    // the new one gets 0444, the mode the permission actions set.
    const mode_t mode = st ? st->st_mode & 07777 : 0444;
    // The \b keeps a value such as 10 from matching. The opening quote belongs to group 1 and the
    // closing one lies outside the match, so '1' becomes '0' with both quotes kept.
    static const RE2 ftpEnable(R"((\$ftp_enable\s*=\s*['"]?)1\b)");
    // RE2 reads a single digit after the backslash: \10 is group 1 followed by a literal 0, not
    // group 10.
    RE2::GlobalReplace(&*text, ftpEnable, R"(\10)");
    // Written aside with the remembered mode: the file is never writable on the way.
    fs::Ownership owner = st ? fs::Ownership{.uid = st->st_uid, .gid = st->st_gid}
                             : joomlaCustomerOwnership(site).value_or(fs::Ownership{});
    if (auto written = writeJoomlaConfigFile(site, *text, mode, owner); !written) {
        return wrap("disable_ftp_layer: write", written.error());
    }
    return {};
}

Result<void> copyJoomlaHtaccess(const JoomlaSite& site) {
    // An existing .htaccess counts as success and is not overwritten, so the site's own rules
    // survive and the action can be repeated.
    if (joomlaEntryExists(site, ".htaccess")) return {};
    if (!joomlaEntryExists(site, "htaccess.txt")) {
        return fail("remove_htaccess_info: htaccess.txt nicht gefunden");
    }
    // Copied by the customer: root writes nothing there.
    auto ran = exec::runAsCustomer(
        {.user = site.user},
        {"cp", "--", joomlaFile(site, "htaccess.txt"), joomlaFile(site, ".htaccess")},
        {.capture = exec::Capture::combined});
    if (ran && ran->ok()) return {};
    Error why = ran ? ran->failure() : ran.error();
    return fail(fmt::format("remove_htaccess_info: {}: {}", why.text(),
                            ran ? text::trimSpace(ran->out) : std::string_view()));
}

Result<void> applyJoomlaHardening(const JoomlaSite& site, const std::string& action) {
    // Two names for one step; the error text carries the name that was asked for.
    if (action == "fix_permissions" || action == "secure_configuration") {
        auto set = fs::setOwnerModeBeneath(site.home, joomlaFile(site, "configuration.php"),
                                           std::nullopt, 0444);
        if (!set) return fail(action + ": " + set.error().text());
        return {};
    }
    if (action == "disable_ftp_layer") return disableJoomlaFtpLayer(site);
    if (action == "remove_installation") {
        auto removed = fs::removeTreeBeneath(site.home, joomlaFile(site, "installation"));
        if (!removed) return fail("remove_installation: " + removed.error().text());
        return {};
    }
    if (action == "remove_htaccess_info") return copyJoomlaHtaccess(site);
    return fail("unknown action: " + action);
}

}  // namespace

JoomlaHardening hardenJoomla(const JoomlaSite& site, const std::vector<std::string>& actions) {
    JoomlaHardening done;
    for (const std::string& action : actions) {
        if (auto applied = applyJoomlaHardening(site, action)) {
            done.applied.push_back(action);
        } else {
            done.errors.push_back(applied.error().text());
        }
    }
    logInfo("joomla hardening applied", {{"install_path", site.dir},
                                         {"actions_applied", Json(done.applied).dump()},
                                         {"errors", Json(done.errors).dump()}});
    return done;
}

}  // namespace tamrel::joomla
