#pragma once

#include <string>

#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/tmpl/parse_tree.hpp"

namespace tamrel::tmpl {

// Renders `tree` over `data` into `out`. Reads the tree and the data only, so any number of
// renders may share them.
Result<> execute(const Tree& tree, const Json& data, std::string& out);

}  // namespace tamrel::tmpl
