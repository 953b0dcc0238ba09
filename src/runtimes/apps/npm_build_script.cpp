/*
 * Decides whether a project's package.json asks for a build step, first as a pure test on the text
 * and then for the file in a document root.
 */
#include "runtimes/apps/npm_build_script.hpp"

#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

bool packageHasBuildScript(std::string_view packageJson) {
    // With exceptions off, broken text yields a discarded value, which is no object.
    Json doc = Json::parse(packageJson, nullptr, false);
    if (!doc.is_object()) return false;
    auto scripts = doc.find("scripts");
    if (scripts == doc.end() || scripts->is_null()) return false;
    if (!scripts->is_object()) return false;
    // One wrong entry spoils the whole map: {"build":"tsc","x":1} gives false. It also means
    // get_ref below cannot throw.
    for (const auto& [name, value] : scripts->items()) {
        if (!value.is_string()) return false;
    }
    auto build = scripts->find("build");
    return build != scripts->end() &&
           !text::trimSpace(build->get_ref<const std::string&>()).empty();
}

bool npmHasBuildScript(const std::string& home, const std::string& documentRoot) {
    auto content = fs::readCustomerFile(home, documentRoot + "/package.json");
    return content && packageHasBuildScript(*content);
}

}  // namespace tamrel::runtimes
