#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/postfix/postfix_paths.hpp"

namespace tamrel::runtimes {

// The table of the hourly limits of the mail each customer's user sends is
// postfix::senderRateLimits(): "<user> <messages per hour>" lines, read by Postfix through the
// indexed form postmap makes beside it.

// `table` with every line trimmed, empty lines and `user`'s line (its first field is the user)
// dropped, and "<user> <limit>" appended when `limit` is above 0; each line ends with a line feed.
std::string rateLimitTableWith(std::string_view table, std::string_view user, std::int64_t limit);

// The step of a table change that failed.
enum class RateTableStep { read, write, index };

struct RateTableFailure {
    RateTableStep step;
    Error error;
};

// Sets `user`'s limit (a limit of 0 or below removes the line) and indexes the table with postmap.
// Changes run one at a time under the table's lock, postmap included: each reads the table its
// predecessor wrote, and the index is never built from an older text than the table holds. A
// missing table is empty; one that cannot be read is left alone rather than replaced by a table
// without the other users' lines. After a failed postmap the table keeps its new text.
// `table` is the table's path.
std::expected<void, RateTableFailure> changeRateLimit(
    const std::string& user, std::int64_t limit,
    const std::string& table = postfix::senderRateLimits());

}  // namespace tamrel::runtimes
