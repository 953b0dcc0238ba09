/*
 * Answers with one fixed release name without looking at the host.
 */
#include "core/host/apt_codename.hpp"

namespace tamrel::host {

std::string aptCodename() {
    return "trixie";
}

}  // namespace tamrel::host
