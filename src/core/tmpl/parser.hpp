#pragma once

#include <vector>

#include "core/error/error.hpp"
#include "core/tmpl/lexer.hpp"
#include "core/tmpl/parse_tree.hpp"

namespace tamrel::tmpl {

// Builds `tree.root` from the tokens of `tree.name`. Function names resolve against `tree.funcs`
// first and the built-ins second; an unknown one fails here, not at render time.
Result<> parseTokens(const std::vector<Token>& tokens, Tree& tree);

}  // namespace tamrel::tmpl
