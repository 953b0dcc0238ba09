#pragma once

#include <string>
#include <string_view>

namespace tamrel::systemd {

// The unit of a customer's application: "app-<user>.service". The sites write the unit, the
// runtimes start, stop and read it.
std::string appServiceName(std::string_view user);

}  // namespace tamrel::systemd
