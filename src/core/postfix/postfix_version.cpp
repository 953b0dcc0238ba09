#include "core/postfix/postfix_version.hpp"

#include "core/exec/checked_run.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::host {

std::string postfixVersionFromOutput(std::string_view output) {
    std::string_view text = text::trimSpace(output);
    size_t at = text.find("= ");
    return std::string(at == std::string_view::npos ? text : text::trimSpace(text.substr(at + 2)));
}

std::string parsePostfixVersion() {
    return postfixVersionFromOutput(exec::runChecked({"postconf", "mail_version"}).outputOrWarn());
}

}  // namespace tamrel::host
