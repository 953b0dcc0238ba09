/*
 * Declares the JSON bodies the PrestaShop routes take and give back. Each record pairs its members
 * with a static fields() tuple that names the JSON key of a member and, where needed, the checks
 * on it. Binding a request and toJson go by these tuples, so a new member needs an entry there
 * too. Renaming a member leaves the JSON alone, while changing the key string changes the
 * interface.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::prestashop {

// The body of the scan: one customer's site.
struct PSScanRequest {
    std::string linuxUsername;
    // Has to lie strictly below the customer's home, which psCheckSite tests after binding: for
    // user max, /var/www/customers/max/web passes and /var/www/customers/max does not.
    std::string documentRoot;
    static constexpr auto fields() {
        return std::tuple{
            requiredField("linux_username", &PSScanRequest::linuxUsername).maxLength(32),
            requiredField("document_root", &PSScanRequest::documentRoot).path()};
    }
};

// The body naming one shop: "ps_path" "/shop" below the document root, empty or "/" for the
// document root itself.
struct PSDetailsRequest {
    std::string linuxUsername;
    std::string documentRoot;
    // Optional in the body. psResolveShop cleans it as an absolute path before joining it to the
    // document root, so "/a/../shop" names the same shop as "/shop".
    std::string psPath;
    static constexpr auto fields() {
        return std::tuple{
            requiredField("linux_username", &PSDetailsRequest::linuxUsername).maxLength(32),
            requiredField("document_root", &PSDetailsRequest::documentRoot).path(),
            field("ps_path", &PSDetailsRequest::psPath).path()};
    }
};

// One shop the scan found.
struct PSScanResult {
    // Built on the document root as the request spelled it, not on the cleaned form used to open
    // files.
    std::string path;
    // "/" for a shop at the document root, "/shop" for one in its directory shop; the same form
    // that PSDetailsRequest takes as "ps_path".
    std::string psPath;
    std::string version;
    // Comes only from the shop's configuration table, so it is empty when the database cannot be
    // asked.
    std::string shopName;
    std::string adminFolder;
    // Empty when parameters.php gives no name or one that fails the database name pattern; the
    // scan then runs no query.
    std::string dbName;
    std::string dbPrefix;
    // The theme in the configuration table, else the first fitting directory under themes.
    std::string themeName;
    // Counts the directories under modules, whatever the database says about them.
    int64_t moduleCount = 0;
    // The scan never changes this default, so it tells that a shop was found and not that it
    // answers requests.
    std::string status = "active";
    static constexpr auto fields() {
        return std::tuple{field("path", &PSScanResult::path).path(),
                          field("ps_path", &PSScanResult::psPath).path(),
                          field("ps_version", &PSScanResult::version),
                          field("shop_name", &PSScanResult::shopName),
                          field("admin_folder", &PSScanResult::adminFolder),
                          field("db_name", &PSScanResult::dbName),
                          field("db_prefix", &PSScanResult::dbPrefix),
                          field("theme_name", &PSScanResult::themeName),
                          field("module_count", &PSScanResult::moduleCount),
                          field("status", &PSScanResult::status)};
    }
};

// The facts of one shop, read from its files alone.
struct PSDetails {
    std::string version;
    std::string shopName;
    std::string shopURL;
    std::string adminURL;
    std::string adminFolder;
    std::string themeName;
    // Taken from parameters.php without the pattern check that readPSDBInfo makes. It is meant for
    // display; SQL should use the checked value.
    std::string dbName;
    std::string dbPrefix;
    std::string phpVersion;
    int64_t moduleCount = 0;
    static constexpr auto fields() {
        return std::tuple{field("version", &PSDetails::version),
                          field("shop_name", &PSDetails::shopName),
                          field("shop_url", &PSDetails::shopURL),
                          field("admin_url", &PSDetails::adminURL),
                          field("admin_folder", &PSDetails::adminFolder),
                          field("theme_name", &PSDetails::themeName),
                          field("db_name", &PSDetails::dbName),
                          field("db_prefix", &PSDetails::dbPrefix),
                          field("php_version", &PSDetails::phpVersion),
                          field("module_count", &PSDetails::moduleCount)};
    }
};

// One directory under modules. Its version comes from the module's config.xml and its active flag
// from the shop's database, so either can be missing without the other.
struct PSModule {
    // listPSModules puts the directory name in both this and technicalName.
    std::string name;
    std::string technicalName;
    std::string version;
    // Stays false when the module table has no row for the module or could not be read.
    bool active = false;
    static constexpr auto fields() {
        return std::tuple{field("name", &PSModule::name),
                          field("technical_name", &PSModule::technicalName),
                          field("version", &PSModule::version), field("active", &PSModule::active)};
    }
};

// The body of an install into an existing, empty directory against an existing database.
struct PSInstallRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string psPath;
    std::string domain;
    bool useHttps = false;
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;
    std::string shopName;
    std::string adminEmail;
    std::string adminPassword;
    // From here to version the values are optional, so code that uses them has to cope with empty
    // strings.
    std::string adminFirst;
    std::string adminLast;
    std::string language;
    std::string country;
    std::string version;
    static constexpr auto fields() {
        return std::tuple{
            requiredField("linux_username", &PSInstallRequest::linuxUsername).maxLength(32),
            requiredField("document_root", &PSInstallRequest::documentRoot).path(),
            field("ps_path", &PSInstallRequest::psPath).path(),
            requiredField("domain", &PSInstallRequest::domain).domain(),
            field("use_https", &PSInstallRequest::useHttps),
            requiredField("db_name", &PSInstallRequest::dbName),
            requiredField("db_user", &PSInstallRequest::dbUser),
            requiredField("db_password", &PSInstallRequest::dbPassword).password(),
            requiredField("shop_name", &PSInstallRequest::shopName),
            requiredField("admin_email", &PSInstallRequest::adminEmail).email(),
            requiredField("admin_password", &PSInstallRequest::adminPassword).password(),
            field("admin_first", &PSInstallRequest::adminFirst),
            field("admin_last", &PSInstallRequest::adminLast),
            field("language", &PSInstallRequest::language),
            field("country", &PSInstallRequest::country),
            field("version", &PSInstallRequest::version)};
    }
};

// Repeats none of the credentials in PSInstallRequest; whatever is added to fields() here goes out
// to the caller.
struct PSInstallResponse {
    std::string version;
    std::string adminFolder;
    std::string adminURL;
    static constexpr auto fields() {
        return std::tuple{field("version", &PSInstallResponse::version),
                          field("admin_folder", &PSInstallResponse::adminFolder),
                          field("admin_url", &PSInstallResponse::adminURL)};
    }
};

}  // namespace tamrel::prestashop

namespace tamrel::prestashop {

// A JSON list of records, in their order.
template <class Record>
Json psJsonList(const std::vector<Record>& records) {
    // Set up as an array from the start, so that an empty vector gives an empty list and not null.
    Json list = Json::array();
    for (const Record& record : records) list.push_back(toJson(record));
    return list;
}

}  // namespace tamrel::prestashop
