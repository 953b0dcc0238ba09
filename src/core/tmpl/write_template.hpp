#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/tmpl/template.hpp"

namespace tamrel::tmpl {

// Renders `tmpl` over `data` and writes the result to `path` aside and renamed into place, so the
// service never reads half a file. A render failure ("render template to <path>: …") leaves the
// file untouched. A new file gets mode 0640; an existing one keeps its mode and owner. A link at
// the path is replaced by the file, never written through. Write failures read
// "write file <path>: …".
Result<void> writeTemplate(const tmpl::Template& tmpl, const std::string& path, const Json& data);

}  // namespace tamrel::tmpl
