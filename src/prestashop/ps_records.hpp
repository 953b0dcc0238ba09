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
    std::string documentRoot;
    static constexpr auto fields() {
        return std::tuple{requiredField("linux_username", &PSScanRequest::linuxUsername),
                          requiredField("document_root", &PSScanRequest::documentRoot)};
    }
};

// The body naming one shop: "ps_path" "/shop" below the document root, empty or "/" for the
// document root itself.
struct PSDetailsRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string psPath;
    static constexpr auto fields() {
        return std::tuple{requiredField("linux_username", &PSDetailsRequest::linuxUsername),
                          requiredField("document_root", &PSDetailsRequest::documentRoot),
                          field("ps_path", &PSDetailsRequest::psPath)};
    }
};

// One shop the scan found.
struct PSScanResult {
    std::string path;
    std::string psPath;
    std::string version;
    std::string shopName;
    std::string adminFolder;
    std::string dbName;
    std::string dbPrefix;
    std::string themeName;
    int64_t moduleCount = 0;
    std::string status = "active";
    static constexpr auto fields() {
        return std::tuple{field("path", &PSScanResult::path),
                          field("ps_path", &PSScanResult::psPath),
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

struct PSModule {
    std::string name;
    std::string technicalName;
    std::string version;
    bool active = false;
    static constexpr auto fields() {
        return std::tuple{field("name", &PSModule::name),
                          field("technical_name", &PSModule::technicalName),
                          field("version", &PSModule::version), field("active", &PSModule::active)};
    }
};

}  // namespace tamrel::prestashop

namespace tamrel::prestashop {

// A JSON list of records, in their order.
template <class Record>
Json psJsonList(const std::vector<Record>& records) {
    Json list = Json::array();
    for (const Record& record : records) list.push_back(toJson(record));
    return list;
}

}  // namespace tamrel::prestashop
