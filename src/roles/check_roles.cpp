// POST /api/v1/agent/check-roles: which packages of the roles dpkg does not list as installed.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "roles/role_setup_handler.hpp"
#include "roles/role_tables.hpp"

namespace tamrel::roles {

namespace {

struct CheckRolesRequest {
    std::string Roles;

    static constexpr auto fields() {
        return std::tuple{requiredField("roles", &CheckRolesRequest::Roles)};
    }
};

// "dpkg -l" lists the package with "ii" anywhere in its output; its exit status says nothing
// more.
bool listedInstalled(const std::string& package) {
    return exec::runChecked({"dpkg", "-l", package}).result.out.find("ii") != std::string::npos;
}

}  // namespace

void RoleSetupHandler::CheckRoles(http::Context& ctx) const {
    auto bound = ctx.bindJson<CheckRolesRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "");

    std::vector<const std::vector<std::string>*> rows;
    for (const std::string& element : roleElements(bound->Roles)) {
        if (element == "standalone") {
            for (const auto& [role, row] : rolePackages()) rows.push_back(&row);
        } else if (auto row = rolePackages().find(element); row != rolePackages().end()) {
            rows.push_back(&row->second);
        }
    }

    // A package named by several rows is checked, and counted present, once per row.
    std::int64_t present = 0;
    std::vector<std::string> missing;
    std::set<std::string, std::less<>> seenMissing;
    for (const std::vector<std::string>* row : rows) {
        for (const std::string& package : *row) {
            if (listedInstalled(package)) {
                ++present;
            } else if (seenMissing.insert(package).second) {
                missing.push_back(package);
            }
        }
    }
    ctx.envelope(200,
                 Json{{"ready", missing.empty()},
                      {"missing", missing.empty() ? Json(nullptr) : Json(missing)},
                      {"present", present}},
                 nullptr, "");
}

}  // namespace tamrel::roles
