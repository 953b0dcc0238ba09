/*
 * Fills "{{NAME}}" marks in a text, one name after the other in list order.
 */
#include "mailsvc/webmail/fill_placeholders.hpp"

namespace tamrel::mailsvc {

std::string fillPlaceholders(
    std::string_view text,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out(text);
    for (const auto& [name, value] : values) {
        const std::string placeholder = "{{" + std::string(name) + "}}";
        // The search resumes behind the inserted value, so a value that contains its own mark
        // cannot loop forever.
        for (size_t at = out.find(placeholder); at != std::string::npos;
             at = out.find(placeholder, at + value.size())) {
            out.replace(at, placeholder.size(), value);
        }
    }
    return out;
}

}  // namespace tamrel::mailsvc
