#include "wordpress/installation/wp_nginx_dropin.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/customer/dropin_dirs.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"

namespace tamrel::wordpress {

std::string wpNginxDropinPath(std::string_view user, std::string_view wpPath,
                              std::string_view dir) {
    std::string_view rest = wpPath;
    if (rest.starts_with('/')) rest.remove_prefix(1);
    std::string name = rest.empty() ? std::string("root") : std::string(rest);
    std::ranges::replace(name, '/', '_');
    return customer::customerDropinPath(dir, user, name);
}

std::string wpNginxDropinText(std::string_view wpPath) {
    std::string_view q = wpPath;
    while (q.ends_with('/')) q.remove_suffix(1);
    return fmt::format(
        "# WordPress sub-path: {0} (managed by tamrel-sitedesk — do not edit manually)\n"
        "location {1} {{\n"
        "    try_files $uri $uri/ {1}/index.php?$query_string;\n"
        "}}\n"
        "\n"
        "# Block PHP execution in WP upload directory under this sub-path.\n"
        "location ~* {1}/wp-content/uploads/.*\\.php$ {{\n"
        "    deny all;\n"
        "}}\n",
        wpPath, q);
}

Result<void> writeWPNginxDropin(std::string_view user, std::string_view wpPath,
                                std::string_view dir) {
    if (auto made = customer::makeCustomerDropinDir(dir, user); !made) {
        return wrap("create wordpress.d dir", made.error());
    }
    auto written = fs::writeFile(wpNginxDropinPath(user, wpPath, dir), wpNginxDropinText(wpPath),
                                 {.mode = 0644, .owner = 0, .group = 0});
    if (!written) return wrap("write nginx dropin", written.error());
    return {};
}

bool removeWPNginxDropin(std::string_view user, std::string_view wpPath, std::string_view dir) {
    std::string path = wpNginxDropinPath(user, wpPath, dir);
    if (::unlink(path.c_str()) == 0) return true;
    if (int err = errno; err != ENOENT) {
        logWarn("failed to remove nginx dropin",
                {{"path", path}, {"error", fs::sysError("remove", path, err)}});
    }
    return false;
}

}  // namespace tamrel::wordpress
