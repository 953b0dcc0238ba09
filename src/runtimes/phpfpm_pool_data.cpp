/*
 * Supplies default pool settings and turns a pool record into a JSON object with one key per
 * listed field. The keys are written out by hand, so a field added to the record does not reach
 * the JSON until it is added to this list too.
 */
#include "runtimes/phpfpm_pool_data.hpp"

namespace tamrel {

PhpfpmPoolData defaultPoolData() {
    // Designated initialisers must stand in the order the members are declared. A member left out
    // here falls back to its own default initialiser.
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

// Values go in as they are, so zeros, false flags and empty texts still have their key.
// "PHPVersion" is the one key that is not simply the member name with its first letter raised.
Json poolTemplateData(const PhpfpmPoolData& d) {
    return Json{
        {"Username", d.username},
        {"DocumentRoot", d.documentRoot},
        {"PHPVersion", d.phpVersion},
        {"MaxChildren", d.maxChildren},
        {"MemoryLimit", d.memoryLimit},
        {"UploadMaxFilesize", d.uploadMaxFilesize},
        {"PostMaxSize", d.postMaxSize},
        {"MaxExecutionTime", d.maxExecutionTime},
        {"MaxInputTime", d.maxInputTime},
        {"RequestTerminateTimeout", d.requestTerminateTimeout},
        {"SlowlogEnabled", d.slowlogEnabled},
        {"RequestSlowlogTimeout", d.requestSlowlogTimeout},
        {"MaxInputVars", d.maxInputVars},
        {"MaxFileUploads", d.maxFileUploads},
        {"DisplayErrors", d.displayErrors},
        {"ShortOpenTag", d.shortOpenTag},
        {"ErrorReporting", d.errorReporting},
        {"SessionGCMaxlifetime", d.sessionGCMaxlifetime},
        {"DisableFunctionsBaseline", d.disableFunctionsBaseline},
        {"DisableFunctionsExtra", d.disableFunctionsExtra},
        {"OpcacheEnabled", d.opcacheEnabled},
        {"OpcacheMemory", d.opcacheMemory},
    };
}

}  // namespace tamrel
