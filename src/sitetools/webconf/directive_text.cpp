/*
 * Tests in one scan whether a value could break an nginx directive.
 */
#include "sitetools/webconf/directive_text.hpp"

namespace tamrel::sitetools {

bool holdsDirectiveBreaker(std::string_view value) {
    return value.find_first_of("\n\r;{}\"'\\") != std::string_view::npos;
}

}  // namespace tamrel::sitetools
