#pragma once

#include <expected>
#include <string>
#include <utility>

#include "core/json/json.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel {

// A request that a feature function turned down or could not carry out, as its route answers
// it: the status, the envelope's "error" and "message", and "data" where the answer still
// carries some (a certificate renewed whose reload failed).
struct Refusal {
    int status = 500;
    std::string error;
    std::string message;
    Json data = nullptr;
};

// What a feature function gives when its failures answer differently by step: the value its
// route answers on success, or the refusal. A feature function whose every failure answers alike
// returns Result<T> instead, and its route gives the error its own message.
template <class T = void>
using Outcome = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(int status, std::string error, std::string message,
                                       Json data = nullptr) {
    return std::unexpected(Refusal{.status = status,
                                   .error = std::move(error),
                                   .message = std::move(message),
                                   .data = std::move(data)});
}

// Answers the refusal with the common envelope.
void answerRefusal(http::Context& ctx, const Refusal& refusal);

}  // namespace tamrel
