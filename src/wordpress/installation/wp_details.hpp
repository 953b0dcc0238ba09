#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// A plugin or theme row of wp-cli's list.
struct WPPlugin {
    std::string name;
    std::string status;
    std::string version;
    std::string update;  // wp-cli's text ("available", "none", a version); "none" for false
    static constexpr auto fields() {
        return std::tuple{field("name", &WPPlugin::name), field("status", &WPPlugin::status),
                          field("version", &WPPlugin::version), field("update", &WPPlugin::update)};
    }
};

struct WPDetails {
    std::string wpVersion;
    std::string siteUrl;
    std::string siteTitle;
    std::string adminUser;
    std::vector<WPPlugin> plugins;
    std::vector<WPPlugin> themes;
    std::string coreUpdate = "unknown";  // "available", "none" or "unknown"
    static constexpr auto fields() {
        using R = WPDetails;
        return std::tuple{field("wp_version", &R::wpVersion),  field("site_url", &R::siteUrl),
                          field("site_title", &R::siteTitle),  field("admin_user", &R::adminUser),
                          field("plugins", &R::plugins),       field("themes", &R::themes),
                          field("core_update", &R::coreUpdate)};
    }
};

// The rows of wp-cli's JSON plugin or theme list. An update that is not a text (false, null, a
// number, missing) reads "none". Fails on output that is not a list of such rows.
Result<std::vector<WPPlugin>> parseWPExtensionList(std::string_view output);

// "available" for a non-empty JSON list of objects, "none" for an empty one, else "unknown".
std::string coreUpdateState(std::string_view checkUpdateOutput);

// The login of the CSV answer's first row after its header, or "".
std::string firstCSVRow(std::string_view csv);

// The details of an installation, each from a short query that may fail on its own.
WPDetails readWPDetails(const WPSite& site, std::chrono::milliseconds limit = wpShortLimit);

}  // namespace tamrel::wordpress
