/*
 * Detects a running Apache; systemd is asked only when apachectl was found.
 */
#include "core/txn/config_transaction.hpp"

#include "core/exec/run.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel {

bool isApacheActive() {
    return exec::lookPath("apachectl").has_value() && systemd::isActive("apache2");
}

}  // namespace tamrel
