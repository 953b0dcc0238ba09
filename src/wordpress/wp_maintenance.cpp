/*
 * Switches a site's maintenance mode and its WordPress debug constants on or off. Both handlers
 * bind the same request type, locate the site and answer with the state word for the flag that was
 * sent. Maintenance mode works on files through a descriptor of the installation directory, with a
 * plugin under mu-plugins and a marker beside WordPress; debug mode changes the configuration
 * through wp-cli.
 */
#include <fcntl.h>
#include <unistd.h>

#include <tuple>

#include "core/fs/write_beneath.hpp"
#include "core/http/context.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_maintenance_plugin.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

struct WPToggleRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    bool enable = false;
    static constexpr auto fields() {
        using R = WPToggleRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath), field("enable", &R::enable)};
    }
    // Copies the three path fields without the flag, since locate takes a WPDetailsRequest.
    WPDetailsRequest where() const {
        return {.linuxUsername = linuxUsername, .documentRoot = documentRoot, .wpPath = wpPath};
    }
};

constexpr const char* maintenanceMarker = ".tamrel-maintenance";

const char* stateWord(bool on) {
    return on ? "enabled" : "disabled";
}

}  // namespace

void WordPressHandler::MaintenanceMode(http::Context& ctx) const {
    auto req = ctx.bindJson<WPToggleRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, req->where());
    if (!site) return;
    const char* state = stateWord(req->enable);
    auto dir = openWPInstallation(config().webRoot, *site);

    // WordPress's own marker, left by an interrupted update, would keep its page up.
    if (dir) (void)::unlinkat(dir->get(), ".maintenance", 0);
    if (!req->enable) {
        // Only the marker goes. The plugin file stays in mu-plugins and is written anew the next
        // time the mode is enabled.
        if (dir) (void)::unlinkat(dir->get(), maintenanceMarker, 0);
    } else {
        auto customer = wpCustomerOwnership(site->user);
        // A failed open of the installation is carried on as the error of plugins, so the one
        // check below answers for both steps. Once plugins holds a value, dir holds one too, and
        // the marker can be written through it.
        auto plugins = dir ? makeWPMuPlugins(dir->get(), *site, std::nullopt)
                           : Result<fs::UniqueFd>(std::unexpected(dir.error()));
        if (!plugins) {
            return ctx.envelope(500, nullptr, plugins.error().text(),
                                "Konnte mu-plugins Verzeichnis nicht anlegen");
        }
        // The plugin is written before the marker, so a failure here returns without having set
        // the marker.
        if (auto written =
                fs::writeFileAt(plugins->get(), "tamrel-maintenance.php", wpMaintenancePlugin,
                                {.mode = 0644, .owner = customer}, wpMuPluginsPath(*site));
            !written) {
            return ctx.envelope(500, nullptr, written.error().text(),
                                "Konnte Wartungs-Plugin nicht schreiben");
        }
        if (auto marked = fs::writeFileAt(dir->get(), maintenanceMarker, "enabled\n",
                                          {.mode = 0644, .owner = customer}, site->dir);
            !marked) {
            return ctx.envelope(500, nullptr, marked.error().text(),
                                "Konnte Wartungsmodus nicht aktivieren");
        }
    }
    ctx.envelope(200, Json{{"maintenance_mode", state}}, nullptr,
                 std::string("Wartungsmodus ") + state);
}

void WordPressHandler::DebugMode(http::Context& ctx) const {
    auto req = ctx.bindJson<WPToggleRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, req->where());
    if (!site) return;
    // Passed with --raw, which makes wp-cli write the word as a PHP literal. Quoted, "false" would
    // be a non-empty string, and PHP counts that as true. WP_DEBUG_DISPLAY is set to false for
    // either state, so enabling sends messages to the log and not into the pages.
    const std::string value = req->enable ? "true" : "false";
    // Failures are logged by the runner; the answer is the state asked for.
    (void)wpCLI(*site, {"config", "set", "WP_DEBUG", value, "--raw"});
    (void)wpCLI(*site, {"config", "set", "WP_DEBUG_LOG", value, "--raw"});
    (void)wpCLI(*site, {"config", "set", "WP_DEBUG_DISPLAY", "false", "--raw"});
    const char* state = stateWord(req->enable);
    ctx.envelope(200, Json{{"debug_mode", state}}, nullptr, std::string("Debug-Modus ") + state);
}

}  // namespace tamrel::wordpress
