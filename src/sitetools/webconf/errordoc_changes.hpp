#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sitetools {

// The changes of a customer's error-document snippet in `dir` (errordoc_lines.hpp). Each
// replaces the snippet, then tests and reloads nginx when it is the configured web server
// (WEBSERVER "nginx" or empty); when that fails the snippet is put back byte for byte and the
// refusal is 500 "Webserver konnte nicht neu geladen werden". Each failure is logged with its
// route's text.

// Sets the document of `code`, making `dir` (0755) when missing.
Outcome<> setErrorDocument(const Config& cfg, const std::string& user, int code,
                           const std::string& documentPath,
                           std::string_view dir = nginx::errorDocsDir());

// Sets the document of `code` when `documentPath` is given, clears it otherwise; `dir` is not made.
Outcome<> toggleErrorDocument(const Config& cfg, const std::string& user, int code,
                              std::optional<std::string_view> documentPath,
                              std::string_view dir = nginx::errorDocsDir());

// Replaces the snippet with the reset line alone.
Outcome<> resetErrorDocuments(const Config& cfg, const std::string& user,
                              std::string_view dir = nginx::errorDocsDir());

}  // namespace tamrel::sitetools
