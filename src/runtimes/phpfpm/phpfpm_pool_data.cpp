/*
 * Supplies the starting record of a customer's pool; fields it does not name keep the struct's own
 * initialisers, so maxChildren is 0 and the slow log is off until a caller changes them.
 */
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"

namespace tamrel::runtimes {

PhpfpmPoolData defaultPoolData() {
    return {.memoryLimit = "256M",
            .uploadMaxFilesize = "2G",
            .postMaxSize = "2G",
            .maxExecutionTime = 300,
            .maxInputTime = 300,
            .requestTerminateTimeout = 300,
            .maxInputVars = 5000,
            .maxFileUploads = 20,
            .sessionGCMaxlifetime = 1440,
            .opcacheEnabled = true,
            .opcacheMemory = 128};
}

}  // namespace tamrel::runtimes
