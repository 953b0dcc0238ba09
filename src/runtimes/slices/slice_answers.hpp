#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// What the customer-slice apply and delete routes answer: "ok", and the user the apply was for.
struct SliceDone {
    bool ok = true;
    std::optional<std::string> user;  // the delete answers without it

    static constexpr auto fields() {
        return std::tuple{field("ok", &SliceDone::ok), leftOutWhenEmpty("user", &SliceDone::user)};
    }
};

// What the older slice's status route answers: the slice's unit name and its state.
struct LegacySliceState {
    std::string slice;
    std::string status;

    static constexpr auto fields() {
        return std::tuple{field("slice", &LegacySliceState::slice),
                          field("status", &LegacySliceState::status)};
    }
};

}  // namespace tamrel::runtimes
