#include "prestashop/installation/ps_nginx_dropin.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/customer/dropin_dirs.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::prestashop {

std::string psNginxDropinPath(std::string_view user, std::string_view subPath) {
    std::string name = subPath.empty() ? std::string("root") : std::string(subPath);
    std::ranges::replace(name, '/', '_');
    return customer::customerDropinPath(nginx::prestashopDir(), user, name);
}

std::string psNginxDropinText(std::string_view subPath) {
    return fmt::format(
        "# PrestaShop sub-path: /{0} (managed by tamrel-sitedesk — do not edit manually)\n"
        "location /{0} {{\n"
        "    try_files $uri $uri/ /{0}/index.php?$query_string;\n"
        "}}\n"
        "\n"
        "# Block PHP execution in upload / cache / log directories under this sub-path.\n"
        "location ~* /{0}/(?:var/cache|var/logs|img/tmp|upload|download)/.*\\.php$ {{\n"
        "    deny all;\n"
        "}}\n",
        subPath);
}

Result<void> writePSNginxDropin(std::string_view user, std::string_view subPath) {
    if (subPath.empty()) return {};
    if (auto made = customer::makeCustomerDropinDir(nginx::prestashopDir(), user); !made) {
        return wrap("create prestashop.d dir", made.error());
    }
    auto written = fs::writeFile(psNginxDropinPath(user, subPath), psNginxDropinText(subPath),
                                 {.mode = 0644, .owner = 0, .group = 0});
    if (!written) return wrap("write nginx dropin", written.error());
    return {};
}

void removePSNginxDropin(std::string_view user, std::string_view subPath) {
    if (subPath.empty()) return;
    (void)::unlink(psNginxDropinPath(user, subPath).c_str());
}

}  // namespace tamrel::prestashop
