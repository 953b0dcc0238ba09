/*
 * Asks postconf for Postfix's version and cuts the value out of its "name = value" line.
 */
#include "core/postfix/postfix_version.hpp"

#include "core/exec/checked_run.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::postfix {

std::string versionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    size_t at = text.find("= ");
    // Text without "= " is returned whole, so empty output gives an empty version.
    return std::string(at == std::string_view::npos ? text : text::trimSpace(text.substr(at + 2)));
}

std::string versionText() {
    return versionFromOutput(exec::runChecked({"postconf", "mail_version"}).outputOrWarn());
}

}  // namespace tamrel::postfix
