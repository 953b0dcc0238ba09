#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Compresses a stream into one gzip member at the default level, handing the compressed bytes to
// `out` as they come. finish() writes the end of the stream (the trailer); a writer dropped
// without it has written a stream that any reader sees as cut.
class GzipWriter {
  public:
    explicit GzipWriter(std::function<void(std::string_view)> out);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    Result<void> write(std::string_view data);
    Result<void> finish();

  private:
    Result<void> deflateInput(std::string_view data, int flush);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::function<void(std::string_view)> out_;
};

// Decompresses a gzip file read from a descriptor, piece by piece; members written one after
// the other read as one stream.
class GzipReader {
  public:
    ~GzipReader();
    GzipReader(GzipReader&&) noexcept;
    GzipReader& operator=(GzipReader&&) = delete;

    // Reads the gzip header at once, from the descriptor's current position (the descriptor
    // stays the caller's). Fails with "EOF" for an empty file, "gzip: invalid header" for one
    // that is no gzip file and "unexpected EOF" for a cut header.
    static Result<GzipReader> open(int fd);

    // The next decompressed piece, valid until the next call; empty at the end of the stream.
    // A cut or damaged stream fails ("unexpected EOF", "gzip: …").
    Result<std::string_view> next();

  private:
    explicit GzipReader(int fd);
    Result<bool> fill();

    struct Stream;
    std::unique_ptr<Stream> stream_;
};

}  // namespace tamrel::fs
