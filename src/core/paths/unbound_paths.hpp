#pragma once

namespace tamrel::unbound {

// The caching resolver's configuration tree.
constexpr const char* configDir() {
    return "/etc/unbound";
}

}  // namespace tamrel::unbound
