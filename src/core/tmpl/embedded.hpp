#pragma once

#include <span>
#include <string_view>

namespace tamrel::tmpl {

// A template file compiled into the binary: its file name and its text.
struct EmbeddedTemplate {
    std::string_view name;
    std::string_view text;
};

std::span<const EmbeddedTemplate> embeddedTemplates();

}  // namespace tamrel::tmpl
