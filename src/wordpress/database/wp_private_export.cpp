/*
 * Puts together time stamps and the file paths for safety exports.
 */
#include "wordpress/database/wp_private_export.hpp"

#include <ctime>

#include "core/customer/customer_paths.hpp"
#include "core/text/random_hex.hpp"

namespace tamrel::wordpress {

std::string wpLocalStamp(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // strftime returns 0 when the text and its terminator do not fit into 32 bytes, which gives an
    // empty string; "%Y%m%d_%H%M%S" needs 15 characters.
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

std::string wpPrivateExportPath(const std::string& user, std::string_view prefix) {
    return customer::customerTmpDir(user) + "/" + std::string(prefix) +
           wpLocalStamp("%Y%m%d_%H%M%S") + "_" + text::randomHex(4) + ".sql.gz";
}

}  // namespace tamrel::wordpress
