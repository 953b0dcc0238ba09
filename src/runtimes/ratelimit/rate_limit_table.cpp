/*
 * Rewrites a text table of user limits and rebuilds the index made from it. changeRateLimit holds
 * one mutex while it reads the file, passes the text through rateLimitTableWith, writes the result
 * and runs postmap. rateLimitTableWith works on strings alone, so the file is touched only under
 * that lock. The first step that fails ends the change and is named in the returned
 * RateTableFailure, from which callers choose their answer.
 */
#include "runtimes/ratelimit/rate_limit_table.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

// Only the two rate-limit routes write the table; this lock keeps their read-filter-write and
// postmap runs from interleaving.
std::mutex rateTableLock;

// Without a separator find_first_of gives npos and the whole line is the field. Comparing whole
// fields keeps "anna 50" when the user is "ann".
std::string_view firstField(std::string_view line) {
    return line.substr(0, line.find_first_of(" \t\v\f\r"));
}

std::unexpected<RateTableFailure> failed(RateTableStep step, Error error) {
    return std::unexpected(RateTableFailure{.step = step, .error = std::move(error)});
}

}  // namespace

std::string rateLimitTableWith(std::string_view table, std::string_view user, std::int64_t limit) {
    std::string out;
    while (!table.empty()) {
        size_t newline = table.find('\n');
        std::string_view line = text::trimSpace(table.substr(0, newline));
        // A last line without a line feed consumes the rest of the table, which ends the loop.
        table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
        // Every line of the user is dropped, so duplicates shrink to the one line appended below,
        // or to none when the limit is 0.
        if (line.empty() || firstField(line) == user) continue;
        out.append(line).push_back('\n');
    }
    if (limit > 0) out += fmt::format("{} {}\n", user, limit);
    return out;
}

std::expected<void, RateTableFailure> changeRateLimit(const std::string& user, std::int64_t limit,
                                                      const std::string& table) {
    std::lock_guard hold(rateTableLock);
    std::string text;
    // On notFound `text` stays empty, and the write below creates the table.
    if (auto read = fs::readFile(table); read) {
        text = std::move(*read);
    } else if (!errorIs(read.error(), ErrorCode::notFound)) {
        return failed(RateTableStep::read, read.error());
    }
    if (auto written = fs::writeFile(table, rateLimitTableWith(text, user, limit), {.mode = 0644});
        !written) {
        return failed(RateTableStep::write, written.error());
    }
    if (auto indexed = exec::runChecked({"postmap", table}, {.capture = exec::Capture::stderrOnly});
        !indexed.ok()) {
        return failed(RateTableStep::index, indexed.error());
    }
    return {};
}

}  // namespace tamrel::runtimes
