/*
 * Streams data through zlib in fixed 64 KiB buffers, so memory use does not grow with the size of
 * the data. When writing, write() and finish() both go through deflateInput, which empties the
 * output buffer into the callback as often as needed. When reading, open() checks the first ten
 * bytes and leaves them as pending input; next() then alternates between fill() and inflate until
 * it has a piece to return. Each zlib state sits behind a unique_ptr, because zlib keeps a pointer
 * back to its z_stream, which must therefore keep its address.
 */
#include "core/fs/gzip_stream.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tamrel::fs {

namespace {

constexpr size_t bufferSize = 64 << 10;
constexpr int gzipWindow = 15 + 16;  // the largest window, with a gzip header and trailer

}  // namespace

struct GzipWriter::Stream {
    z_stream z{};
    bool ready = false;
    char buffer[bufferSize];
};

GzipWriter::GzipWriter(std::function<void(std::string_view)> out)
    : stream_(std::make_unique<Stream>()), out_(std::move(out)) {
    // A constructor cannot return an error, so a failed init is only remembered here and
    // deflateInput reports it.
    stream_->ready = deflateInit2(&stream_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzipWindow, 8,
                                  Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter() {
    if (stream_->ready) deflateEnd(&stream_->z);
}

Result<void> GzipWriter::deflateInput(std::string_view data, int flush) {
    if (!stream_->ready) return fail("gzip: compressor not initialised");
    z_stream& z = stream_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(stream_->buffer);
        z.avail_out = bufferSize;
        int rc = deflate(&z, flush);
        // Z_BUF_ERROR is let through: it means no progress was possible, as when the previous
        // round filled the buffer exactly and left nothing over.
        if (rc == Z_STREAM_ERROR) return fail("gzip: compression failed");
        size_t produced = bufferSize - z.avail_out;
        if (produced > 0) out_(std::string_view(stream_->buffer, produced));
        // Without a flush, room left in the buffer shows that deflate has used all the input; when
        // finishing, only Z_STREAM_END shows that the trailer is out.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : z.avail_out != 0) break;
    }
    return {};
}

Result<void> GzipWriter::write(std::string_view data) {
    // zlib counts input in 32 bits.
    constexpr size_t step = size_t{1} << 30;
    // A piece of 2.5 GiB goes in as 1, 1 and 0.5 GiB, each of which fits avail_in.
    for (size_t at = 0; at < data.size(); at += step) {
        if (auto done = deflateInput(data.substr(at, step), Z_NO_FLUSH); !done) return done;
    }
    return {};
}

Result<void> GzipWriter::finish() {
    return deflateInput({}, Z_FINISH);
}

struct GzipReader::Stream {
    int fd = -1;
    z_stream z{};
    bool ready = false;
    bool inputEnded = false;
    bool memberEnded = false;
    unsigned char input[bufferSize];
    char output[bufferSize];
};

GzipReader::GzipReader(int fd) : stream_(std::make_unique<Stream>()) {
    stream_->fd = fd;
    stream_->ready = inflateInit2(&stream_->z, gzipWindow) == Z_OK;
}

GzipReader::GzipReader(GzipReader&&) noexcept = default;

GzipReader::~GzipReader() {
    // A reader that was moved from has no stream left to end.
    if (stream_ && stream_->ready) inflateEnd(&stream_->z);
}

// Reads more input; false at the end of the file.
Result<bool> GzipReader::fill() {
    Stream& s = *stream_;
    for (;;) {
        ssize_t n = ::read(s.fd, s.input, bufferSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failf("read upload: {}", std::strerror(errno));
        // This overwrites the input buffer, so fill() may be called only once avail_in has dropped
        // to 0.
        s.z.next_in = s.input;
        s.z.avail_in = static_cast<uInt>(n);
        if (n == 0) s.inputEnded = true;
        return n > 0;
    }
}

Result<GzipReader> GzipReader::open(int fd) {
    GzipReader reader(fd);
    Stream& s = *reader.stream_;
    if (!s.ready) return fail("gzip: decompressor not initialised");
    // The fixed part of the header: magic, method, flags, time, extra flags, system.
    size_t have = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until ten are there or the
    // file ends.
    while (have < 10) {
        ssize_t n = ::read(fd, s.input + have, 10 - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failf("read upload: {}", std::strerror(errno));
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have == 0) return fail("EOF");
    // Only bytes that were read are judged: a lone 0x1f passes here and becomes "unexpected EOF"
    // below, while a lone 0x50 is an invalid header.
    bool magic = s.input[0] == 0x1f && (have < 2 || s.input[1] == 0x8b) &&
                 (have < 3 || s.input[2] == Z_DEFLATED);
    if (!magic) return fail("gzip: invalid header");
    if (have < 10) return fail("unexpected EOF");
    // The ten bytes are handed on rather than dropped, since inflate parses the header itself.
    s.z.next_in = s.input;
    s.z.avail_in = static_cast<uInt>(have);
    return reader;
}

Result<std::string_view> GzipReader::next() {
    Stream& s = *stream_;
    for (;;) {
        if (s.z.avail_in == 0 && !s.inputEnded) {
            auto more = fill();
            if (!more) return std::unexpected(more.error());
        }
        if (s.memberEnded) {
            // Another member may follow; only padding-free end of file ends the stream.
            if (s.z.avail_in == 0 && s.inputEnded) return std::string_view{};
            if (s.z.avail_in == 0) continue;
            // The reset keeps the pending input, so the bytes after one member are read as the
            // header of the next; anything else there makes inflate fail.
            inflateReset(&s.z);
            s.memberEnded = false;
        }
        // Input that runs out inside a member means a cut file, because memberEnded is set only
        // after the trailer.
        if (s.z.avail_in == 0 && s.inputEnded) return fail("unexpected EOF");
        s.z.next_out = reinterpret_cast<Bytef*>(s.output);
        s.z.avail_out = bufferSize;
        int rc = inflate(&s.z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // The last output can arrive together with the end of the member, so only the flag is
            // set; the piece goes out first and the next call looks at what follows.
            s.memberEnded = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return failf("gzip: {}", s.z.msg != nullptr ? s.z.msg : "invalid data");
        }
        size_t produced = bufferSize - s.z.avail_out;
        // Inflate may use up input, such as a header, without giving output. Returning an empty
        // view then would read as the end of the stream, so the loop goes on.
        if (produced > 0) return std::string_view(s.output, produced);
    }
}

}  // namespace tamrel::fs
