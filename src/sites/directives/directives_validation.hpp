#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::sites {

// What POST /api/v1/nginx/validate-directives answers about a set of directives: "error" holds
// why they were refused, empty when they are valid.
struct DirectivesVerdict {
    bool Valid = false;
    std::string Error;

    static constexpr auto fields() {
        return std::tuple{field("valid", &DirectivesVerdict::Valid),
                          field("error", &DirectivesVerdict::Error)};
    }
};

// The system's temporary directory, "/tmp" when none is set.
std::string systemTempDir();

// Checks `directives` with the rule that saving them applies (for no customer in particular, so
// paths may name any customer's home), then lets nginx test them alone in one server block of a
// scratch configuration: a new file of its own in `scratchDir`, removed after the test. Gives the
// rule's or nginx's refusal as the verdict; refuses with 500 "Failed to write test config" when the
// scratch file cannot be written.
Outcome<DirectivesVerdict> validateNginxDirectives(const std::string& webRoot,
                                                   const std::string& directives,
                                                   const std::string& scratchDir = systemTempDir());

}  // namespace tamrel::sites
