#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/http/context.hpp"

namespace tamrel::http {

// One file of a multipart form. Its content waits in an unnamed temporary file, so an upload of
// any size costs no memory; the file goes away with the descriptor.
struct FormFile {
    std::string field;
    std::string fileName;     // as the client sent it: callers reduce it to what they accept
    std::string contentType;  // the part's own Content-Type, "" without one
    std::uint64_t size = 0;
    fs::UniqueFd content;  // read from its start
};

struct MultipartForm {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<FormFile> files;

    std::optional<std::string_view> value(std::string_view field) const;
    // The first file of the field, or nullptr.
    FormFile* file(std::string_view field);
    // Every file of the field, in the order of the form.
    std::vector<FormFile*> filesOf(std::string_view field);
};

// Bounds of what a form may hold besides its files.
struct MultipartLimits {
    std::size_t valueBytes = 32 << 20;  // all plain fields together
    std::size_t parts = 1000;
    std::size_t partHeaderBytes = 16 << 10;
};

// Reads a multipart/form-data body as it arrives: plain fields into memory, files into temporary
// files under `spoolDir`.
class MultipartReader {
  public:
    MultipartReader(std::string boundary, std::string spoolDir, MultipartLimits limits = {});

    // Takes the next piece of the body.
    Result<void> feed(std::string_view piece);
    // After the body ended: the form, or why it is incomplete.
    Result<MultipartForm> finish();

  private:
    enum class State { preamble, afterDelimiter, headers, body, epilogue };

    Result<void> step(bool& progressed);
    Result<void> beginPart(std::string_view headerBlock);
    Result<void> partData(std::string_view data);
    Result<void> endPart();

    std::string delimiter_;  // CRLF "--" boundary
    std::string spoolDir_;
    MultipartLimits limits_;
    State state_ = State::preamble;
    std::string pending_;  // received, not yet taken apart
    std::size_t parts_ = 0;
    std::size_t valueBytes_ = 0;
    bool inFile_ = false;
    bool skipPart_ = false;
    std::string fieldName_;
    std::string value_;
    MultipartForm form_;
};

// The multipart/form-data body of the request, read whole. Files are spooled under TMPDIR (or
// /tmp). Fails with the reader's text: a request that is no such form, a broken or cut form,
// limits passed, or a temporary file that cannot be written.
Result<MultipartForm> readMultipartForm(Context& ctx, const MultipartLimits& limits = {});

}  // namespace tamrel::http
