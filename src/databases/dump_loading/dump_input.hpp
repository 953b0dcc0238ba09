#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "databases/dump_loading/definer_rewrite.hpp"

namespace tamrel::databases {

// A dump on its way into the loading client, its DEFINER clauses pointed at the loading account:
// the pieces of `source` (an empty piece is its end, an error ends it too) rewritten, for
// exec::RunOptions::inputSource.
class DumpInput {
  public:
    explicit DumpInput(std::function<Result<std::string_view>()> source)
        : source_(std::move(source)) {}

    // The next piece, valid until the next call; empty only at the end.
    Result<std::string_view> next();

  private:
    std::function<Result<std::string_view>()> source_;
    DefinerRewriter rewriter_;
    std::string piece_;
    bool ended_ = false;
};

}  // namespace tamrel::databases
