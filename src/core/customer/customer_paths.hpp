#pragma once

#include <string>
#include <string_view>

namespace tamrel::customer {

// Where a customer's things are. The home is managedCustomerHome (managed_customer.hpp); the web
// servers' logs of its sites live outside the home, in sitelogs::siteLogDir.

// The folder of the customers' homes: the WEB_ROOT setting's default, and the one folder the
// routes and start-up steps use whose layout does not follow that setting.
inline constexpr const char* fixedCustomersRoot = "/var/www/customers";

// The web root of a home: "<home>/public_html", where a site's document root lies unless the
// site names another.
std::string customerWebRoot(std::string_view home);

// The folder of a home where root keeps its snapshots of production taken before a staging
// push: root's and closed to the customer, so the repairs that hand a home to its customer leave
// it as it is.
inline constexpr const char* prePushSnapshotsDir = ".tamrel-prepush";

// The directory that holds the customers' private temporary directories; open to all, so what
// lies in it is reached without following links.
inline constexpr const char* customerTmpRoot = "/tmp";

// The customer's private temporary directory: "/tmp/<user>"; `root` stands in for
// customerTmpRoot where a test keeps it in a directory of its own.
std::string customerTmpDir(std::string_view user, std::string_view root = customerTmpRoot);

}  // namespace tamrel::customer
