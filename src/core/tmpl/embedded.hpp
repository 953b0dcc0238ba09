#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tamrel::tmpl {

// A template file compiled into the binary: its file name and its text.
struct EmbeddedTemplate {
    std::string_view name;
    std::string_view text;
};

std::span<const EmbeddedTemplate> embeddedTemplates();

// The text of the embedded template file `name` ("nginx_vhost.tmpl"), if the binary carries it.
std::optional<std::string_view> findEmbeddedTemplate(std::string_view name);

}  // namespace tamrel::tmpl
