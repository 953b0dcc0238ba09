#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel {

// Renders `tmpl` over `data` and writes the result to `path`. A render failure
// ("render template to <path>: …") leaves the file untouched. A new file gets mode 0640; an
// existing one is overwritten in place and keeps its mode, owner and links. Write failures read
// "write file <path>: …".
Result<void> writeTemplate(const tmpl::Template& tmpl, const std::string& path, const Json& data);

}  // namespace tamrel
