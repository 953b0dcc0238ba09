#pragma once

#include <string>

namespace tamrel::host {

// True when the system knows the user, by name or, for a text of digits only, by user id.
bool linuxUserExists(const std::string& name);

}  // namespace tamrel::host
