#pragma once

#include <string>
#include <string_view>

#include "core/nginx/nginx_paths.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sites {

// Saves `directives`, which passed the directive rule, as the customer's directives file in `dir`
// (saveCustomDirectives: nginx tested, then reloaded with `reloadCommand`, the previous file put
// back when either fails). Refuses with 409 while another change holds the customer, 500 "Konnte
// Datei nicht schreiben" when the file cannot be written, 400 when nginx refuses the new
// configuration and 500 "Nginx-Reload fehlgeschlagen" when the reload fails, each with that
// step's own error text.
Outcome<void> saveSiteDirectives(const std::string& user, std::string_view directives,
                                 std::string_view reloadCommand,
                                 const std::string& dir = nginx::customDirectivesDir());

}  // namespace tamrel::sites
