// The detached package runs: POST /api/v1/agent/upgrade-packages, /downgrade-packages and
// /php-patch start one and answer at once with its unit; GET /api/v1/agent/upgrade-log shows the
// unit's journal since the run started.
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/detached_run.hpp"
#include "roles/updates/update_paths.hpp"
#include "roles/updates/upgrade_log.hpp"
#include "roles/updates/upgrade_scripts.hpp"

namespace tamrel::roles {

namespace {

struct DowngradeRequest {
    std::string Version;
    static constexpr auto fields() {
        return std::tuple{field("version", &DowngradeRequest::Version)};
    }
};

// The branch arrives unchecked; PatchPHP trims it and matches it against the version pattern
// before use.
struct PHPPatchRequest {
    std::string Branch;
    static constexpr auto fields() { return std::tuple{field("branch", &PHPPatchRequest::Branch)}; }
};

// The answer of a start that failed, with the message of its stage.
void answerStartFailure(http::Context& ctx, const DetachedRunFailure& failure,
                        std::string_view scriptMessage, std::string_view startMessage) {
    // The error text comes from the failure itself; the stage only picks the message, telling a
    // script that could not be written from a run that could not be started.
    ctx.envelope(500, nullptr, failure.error.text(),
                 failure.stage == DetachedRunStage::writeScript ? scriptMessage : startMessage);
}

}  // namespace

void UpdateHandler::UpgradePackages(http::Context& ctx) const {
    logInfo("starting package upgrade (detached)");
    // One DetachedRun supplies the script path, the unit started and the unit answered, so the
    // three cannot drift apart.
    const DetachedRun run = upgradeRun();
    if (auto started = startDetachedRun(run, upgradeScript(run.scriptPath)); !started) {
        return answerStartFailure(ctx, started.error(),
                                  "Upgrade-Script konnte nicht erstellt werden",
                                  "Upgrade konnte nicht gestartet werden");
    }
    logInfo("upgrade process started", {{"unit", run.unit}});
    // Says only that the run has started. The caller passes the unit back to UpgradeLog to learn
    // how it ends.
    ctx.envelope(200, Json{{"status", "upgrading"}, {"unit", run.unit}}, nullptr,
                 "Upgrade gestartet");
}

void UpdateHandler::DowngradePackages(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<DowngradeRequest>("");
    if (!req) return;
    // Trimmed once here, so the check, the launch, the log and the answer all use the same text.
    const std::string version(text::trimSpace(req->Version));
    // Checked before anything is logged as started or launched, so a refused version leaves
    // nothing behind.
    if (!isPanelVersion(version)) {
        return ctx.envelope(400, nullptr, "invalid version", "Ungültige Zielversion");
    }
    logInfo("starting package downgrade (detached)", {{"version", version}});
    // The launch takes just the version and has no separate script step here, hence one message
    // for its failures, unlike the other two starts.
    if (auto launched = launchDetachedVersionAlign(version); !launched) {
        return ctx.envelope(500, nullptr, launched.error().text(),
                            "Downgrade konnte nicht gestartet werden");
    }
    // The unit comes from versionAlignRun(), since the launch result is used only for its error.
    ctx.envelope(
        200,
        Json{{"status", "downgrading"}, {"unit", versionAlignRun().unit}, {"version", version}},
        nullptr, "Downgrade gestartet");
}

void UpdateHandler::PatchPHP(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<PHPPatchRequest>("");
    if (!req) return;
    const std::string branch(text::trimSpace(req->Branch));
    // Has to stay ahead of phpPatchRun and phpPatchScript, which both build on the branch: "8.4"
    // passes, while a refused text never reaches the script.
    if (!patterns::matches(patterns::phpVersionPattern(), branch)) {
        return ctx.envelope(400, nullptr, "invalid_branch",
                            "PHP-Version muss dem Muster X.Y entsprechen (z.B. 8.4)");
    }
    // The script calls the agent back on its own port; a port that is no number would end up in
    // the script's text.
    const std::string port = std::to_string(net::parsePortNumber(cfg->agentPort).value_or(50000));
    // The run is made from the branch, so the unit is taken from it for the log and the answer
    // instead of being spelled out here.
    const DetachedRun run = phpPatchRun(branch);
    if (auto started = startDetachedRun(run, phpPatchScript(branch, run.scriptPath, port));
        !started) {
        return answerStartFailure(ctx, started.error(), "Patch-Script konnte nicht erstellt werden",
                                  "Patch konnte nicht gestartet werden");
    }
    logInfo("php patch started", {{"branch", branch}, {"unit", run.unit}});
    ctx.envelope(200, Json{{"status", "patching"}, {"unit", run.unit}}, nullptr, "Patch gestartet");
}

void UpdateHandler::UpgradeLog(http::Context& ctx) const {
    // Without a "unit" parameter the log of the package upgrade is shown.
    const std::string unit(ctx.query("unit").value_or(upgradeRun().unit));
    // readUpgradeLog expects a checked name: it puts the unit into a journalctl argument and into
    // the path of the start marker.
    if (!isDetachedRunUnit(unit)) return ctx.envelope(400, nullptr, "invalid unit", "");
    // A journal that is empty or cannot be read is still a 200, with `lines` unset and both flags
    // false, so a caller asking right after the start gets no error.
    ctx.envelope(200, toJson(readUpgradeLog(unit)), nullptr, "OK");
}

}  // namespace tamrel::roles
