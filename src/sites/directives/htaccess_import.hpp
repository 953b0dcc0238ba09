#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sites {

// What an .htaccess import answers: whether the file was there, whether its translation was
// saved, the translation, and the lines left for manual review followed by why a translation was
// discarded.
struct HtaccessImport {
    bool Found = false;
    bool Applied = false;
    std::string Nginx;
    std::vector<std::string> Warnings;

    static constexpr auto fields() {
        using R = HtaccessImport;
        return std::tuple{field("found", &R::Found), field("applied", &R::Applied),
                          field("nginx", &R::Nginx), field("warnings", &R::Warnings)};
    }
};

// Reads "<docRoot>/.htaccess" as root beneath `home` (a link on the way, a file that is not a
// regular one or too large is refused with 400; a missing one is "found" false), translates it
// and, unless nothing was translated or `dryRun` is set, writes the translation as the import
// block of the customer's directives file in `dir` (saveCustomDirectives with `reloadCommand`).
// A translation that breaks the directive rule (checked with `webRoot`), nginx's test or the
// reload is discarded with a warning; 409 while another change holds the customer, 500 when the
// file cannot be written. `docRoot` lies inside `home`, as the caller checked.
Outcome<HtaccessImport> importHtaccess(const std::string& webRoot, const std::string& home,
                                       const std::string& user, const std::string& docRoot,
                                       bool dryRun, std::string_view reloadCommand,
                                       const std::string& dir = nginx::customDirectivesDir());

}  // namespace tamrel::sites
