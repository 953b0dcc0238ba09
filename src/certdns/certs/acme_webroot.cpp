#include "certdns/certs/acme_webroot.hpp"

#include "certdns/certs/acme_dir.hpp"

namespace tamrel::certdns {

Result<std::string> pickACMEWebroot() {
    if (auto made = ensureRootOnlyDir(acmeWebroot, 0755); !made) {
        return wrap("acme webroot", made.error());
    }
    return std::string(acmeWebroot);
}

}  // namespace tamrel::certdns
