#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// The PHP settings of a customer's pool besides its sizes and time limits, as the PHP settings
// route takes them and, behind the key prefix "php_", site reconfiguration. Zero and empty are
// "not set": each taker keeps its own fall-back.
struct PhpIniSettings {
    std::int64_t maxInputVars = 0;
    std::int64_t maxFileUploads = 0;
    bool displayErrors = false;
    bool shortOpenTag = false;
    std::string errorReporting;
    std::int64_t sessionGCMaxlifetime = 0;
    std::string disableFunctionsExtra;  // added to the baseline, never replacing it

    static constexpr auto fields() {
        using S = PhpIniSettings;
        return std::tuple{
            field("max_input_vars", &S::maxInputVars),
            field("max_file_uploads", &S::maxFileUploads),
            field("display_errors", &S::displayErrors),
            field("short_open_tag", &S::shortOpenTag),
            field("error_reporting", &S::errorReporting),
            field("session_gc_maxlifetime", &S::sessionGCMaxlifetime),
            field("disable_functions_extra", &S::disableFunctionsExtra),
        };
    }
};

}  // namespace tamrel::runtimes
