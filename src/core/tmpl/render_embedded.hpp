#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::tmpl {

// Renders the embedded template file `file` ("nginx_autoconfig.tmpl") over `data`, with the
// built-in functions and `funcs`. Fails with "render <file>: <cause>" when the binary does not
// carry the file, it does not parse, or the data lacks a field it reads.
Result<std::string> renderEmbeddedTemplate(std::string_view file, const Json& data,
                                           const FuncMap& funcs = {});

}  // namespace tamrel::tmpl
