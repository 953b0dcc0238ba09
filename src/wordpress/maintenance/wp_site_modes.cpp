/*
 * Switches two modes of a WordPress installation, the maintenance page and debugging. The
 * maintenance switch works on files at the handle of the opened installation directory, and writes
 * the plugin first and the marker last, so that a failure on the way leaves no new marker behind.
 * The debug switch goes through wp-cli and answers the state asked for.
 */
#include "wordpress/maintenance/wp_site_modes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/fs/write_beneath.hpp"
#include "wordpress/maintenance/wp_maintenance_plugin.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

const char* stateWord(bool on) {
    return on ? "enabled" : "disabled";
}

}  // namespace

Outcome<WPMaintenanceState> setWPMaintenance(const WPSite& site, std::string_view webRoot,
                                             bool enable) {
    auto dir = openWPInstallation(webRoot, site);
    // WordPress's own marker, left by an interrupted update, would keep its page up.
    if (dir) (void)::unlinkat(dir->get(), ".maintenance", 0);
    if (!enable) {
        if (dir) (void)::unlinkat(dir->get(), wpMaintenanceMarker, 0);
        return WPMaintenanceState{.MaintenanceMode = stateWord(enable)};
    }
    auto customer = wpCustomerOwnership(site.user);
    // A failed open is carried over as the error of plugins, so the one check below answers 500
    // for both cases. Past that check dir holds a handle, which the marker's write relies on.
    auto plugins = dir ? makeWPMuPlugins(dir->get(), site, customer)
                       : Result<fs::UniqueFd>(std::unexpected(dir.error()));
    if (!plugins) {
        return refuse(500, plugins.error().text(), "Konnte mu-plugins Verzeichnis nicht anlegen");
    }
    if (auto written =
            fs::writeFileAt(plugins->get(), "tamrel-maintenance.php", wpMaintenancePlugin,
                            {.mode = 0644, .owner = customer}, wpMuPluginsPath(site));
        !written) {
        return refuse(500, written.error().text(), "Konnte Wartungs-Plugin nicht schreiben");
    }
    // The folder is the customer's, also where an earlier switch made it root's.
    handOverHandle(plugins->get(), customer);
    if (auto marked = fs::writeFileAt(dir->get(), wpMaintenanceMarker, "enabled\n",
                                      {.mode = 0644, .owner = customer}, site.dir);
        !marked) {
        return refuse(500, marked.error().text(), "Konnte Wartungsmodus nicht aktivieren");
    }
    return WPMaintenanceState{.MaintenanceMode = stateWord(enable)};
}

WPDebugState setWPDebug(const WPSite& site, bool enable) {
    // With --raw wp-cli writes the word as a PHP literal. Without it the constant would become the
    // string 'false', which PHP counts as true.
    const std::string value = enable ? "true" : "false";
    (void)wpCLI(site, {"config", "set", "WP_DEBUG", value, "--raw"});
    (void)wpCLI(site, {"config", "set", "WP_DEBUG_LOG", value, "--raw"});
    (void)wpCLI(site, {"config", "set", "WP_DEBUG_DISPLAY", "false", "--raw"});
    return WPDebugState{.DebugMode = stateWord(enable)};
}

}  // namespace tamrel::wordpress
