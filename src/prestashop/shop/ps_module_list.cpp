/*
 * Lists a shop's modules by joining its directories with its module table. The directories under
 * modules decide which modules appear and in what order; psModuleStates only adds the active flag.
 * A module known to the database alone is therefore left out, and a failed query still gives the
 * full list, with each module inactive.
 */
#include <map>

#include <fmt/format.h>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "prestashop/ps_handler.hpp"
#include "prestashop/shop/ps_database.hpp"

namespace tamrel::prestashop {

namespace {

// Module name to its "active" state as the module table holds it; empty when the shop names no
// usable database or the query fails.
std::map<std::string, bool, std::less<>> psModuleStates(const ShopTree& shop) {
    std::map<std::string, bool, std::less<>> states;
    PSDBInfo db = readPSDBInfo(shop);
    if (db.name.empty()) return states;
    auto output = queryShopDatabase(
        shop, db.name,
        fmt::format("SELECT name, active FROM `{}module`", tablePrefixOrDefault(db.prefix)));
    if (!output) return states;
    for (std::string_view line : text::splitOn(text::trimSpace(*output), '\n')) {
        size_t tab = line.find('\t');
        // Without a tab, substr takes the whole line as the name and the state becomes false.
        std::string_view name = line.substr(0, tab);
        bool active = tab != std::string_view::npos && line.substr(tab + 1) == "1";
        states[std::string(name)] = active;
    }
    return states;
}

}  // namespace

std::vector<PSModule> listPSModules(const ShopTree& shop) {
    std::vector<std::string> names = shop.directories("modules");
    // Saves the database query when there is nothing to list.
    if (names.empty()) return {};
    auto states = psModuleStates(shop);
    std::vector<PSModule> modules;
    for (const std::string& name : names) {
        PSModule module{name, name, "", false};
        if (auto config = shop.readText("modules/" + name + "/config.xml")) {
            // Only a version wrapped in CDATA is found; a plain one leaves the field empty.
            module.version = firstMatch(*config, R"(<version><!\[CDATA\[([^\]]+)\]\]></version>)");
        }
        if (auto state = states.find(name); state != states.end()) module.active = state->second;
        modules.push_back(std::move(module));
    }
    return modules;
}

}  // namespace tamrel::prestashop
