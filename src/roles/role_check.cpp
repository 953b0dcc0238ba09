/*
 * Answers whether a host already has the packages of the given roles, without changing anything:
 * the role names are resolved to table rows first, then dpkg is run once for each entry of each
 * row.
 */
#include "roles/role_check.hpp"

#include <set>

#include "core/exec/checked_run.hpp"
#include "roles/role_tables.hpp"

namespace tamrel::roles {

namespace {

// "dpkg -l" lists the package with "ii" anywhere in its output; its exit status says nothing
// more.
bool listedInstalled(const std::string& package) {
    return exec::runChecked({"dpkg", "-l", package}).result.out.find("ii") != std::string::npos;
}

}  // namespace

RolesCheck checkRoles(std::string_view roles) {
    // Pointers suffice because the role tables live unchanged for the whole process. Rows are not
    // merged: "web,standalone" lists the web row twice, and its installed packages count twice in
    // Present.
    std::vector<const std::vector<std::string>*> rows;
    for (const std::string& element : roleElements(roles)) {
        if (element == "standalone") {
            for (const auto& [role, row] : rolePackages()) rows.push_back(&row);
        } else if (auto row = rolePackages().find(element); row != rolePackages().end()) {
            rows.push_back(&row->second);
        }
    }

    RolesCheck check;
    std::vector<std::string> missing;
    std::set<std::string, std::less<>> seenMissing;
    for (const std::vector<std::string>* row : rows) {
        for (const std::string& package : *row) {
            if (listedInstalled(package)) {
                ++check.Present;
            } else if (seenMissing.insert(package).second) {
                missing.push_back(package);
            }
        }
    }
    // Has to be read before the list is moved away below. With no known role there are no rows, so
    // the answer is ready with zero present.
    check.Ready = missing.empty();
    if (!missing.empty()) check.Missing = std::move(missing);
    return check;
}

}  // namespace tamrel::roles
