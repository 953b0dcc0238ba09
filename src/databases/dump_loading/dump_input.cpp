#include "databases/dump_loading/dump_input.hpp"

namespace tamrel::databases {

Result<std::string_view> DumpInput::next() {
    while (!ended_) {
        auto piece = source_();
        if (!piece) return std::unexpected(piece.error());
        if (piece->empty()) {
            ended_ = true;
            piece_ = rewriter_.finish();
        } else {
            piece_ = rewriter_.feed(*piece);
        }
        // A piece held back whole gives nothing yet, which must not read as the end.
        if (!piece_.empty()) return std::string_view(piece_);
    }
    return std::string_view();
}

}  // namespace tamrel::databases
