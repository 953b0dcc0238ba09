#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::wordpress {

// The body most WordPress routes bind, alone or as the first members of a larger record: one
// installation, named by customer, document root and the WordPress directory below it.
struct WPDetailsRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;  // "/" is the document root itself, "/blog" a sub-path
    std::string siteUrl;
    static constexpr auto fields() {
        return std::tuple{
            requiredField("linux_username", &WPDetailsRequest::linuxUsername).maxLength(32),
            requiredField("document_root", &WPDetailsRequest::documentRoot).path(),
            requiredField("wp_path", &WPDetailsRequest::wpPath).path(),
            field("site_url", &WPDetailsRequest::siteUrl)};
    }
};

// The installation directory of `wpPath` below `documentRoot`, both confined to the customer's
// home WEB_ROOT/<user>, by lexical cleaning alone (nothing is looked up on disk: the agent acts on
// the result only through handles that refuse links, or as the customer). Fails with
// "invalid linux_username", "document_root escapes customer directory", "wp_path must start
// with /", "invalid wp_path segment: \"…\"" or "wp_path escapes document root"
// (ErrorCode::invalidInput). An empty document root stands for WEB_ROOT/<user>/public_html.
Result<std::string> resolvePath(std::string_view webRoot, std::string_view user,
                                std::string_view documentRoot, std::string_view wpPath);

// The customer owning a cleaned absolute path: the name after "/var/www/customers/" or after
// WEB_ROOT + "/", up to the next "/"; empty when the path lies under neither base.
std::string userFromPath(std::string_view webRoot, std::string_view path);

}  // namespace tamrel::wordpress
