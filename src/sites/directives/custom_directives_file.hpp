#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::sites {

// The customer's own nginx directives, "<dir>/<user>.conf", included at the end of every server
// block of its site vhosts.
std::string customDirectivesPath(std::string_view user,
                                 std::string_view dir = nginx::customDirectivesDir());

// The file's content; empty when it is missing or cannot be read.
std::string readCustomDirectives(std::string_view user,
                                 std::string_view dir = nginx::customDirectivesDir());

// Replaces the customer's directives file in `dir` with `content`, then tests the whole nginx
// configuration and reloads nginx with `reloadCommand` (NGINX_RELOAD_CMD), as one nginx change
// (nginx::applyChange); when either fails the file is put back byte for byte (a file that was
// missing stays as an empty one), and after a failed reload nginx is not reloaded again, so it
// keeps what it had loaded. The refusal's step is change when the file could not be written,
// check or reload, and carries the failed step's own error text. A new file and a
// missing directory get 0644 and 0755; an existing file keeps its mode and owner. The caller holds
// the customer's lock.
std::expected<void, ServiceRefusal> saveCustomDirectives(
    const std::string& user, std::string_view content, std::string_view reloadCommand,
    const std::string& dir = nginx::customDirectivesDir());

}  // namespace tamrel::sites
