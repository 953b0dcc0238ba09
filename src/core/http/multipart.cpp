/*
 * Takes a multipart/form-data body apart while it arrives. feed adds a piece to pending_ and runs
 * step until it makes no more progress; step goes from the preamble through delimiter line, part
 * headers and part body, and back to the delimiter line for a further part, until the closing
 * delimiter leads to the epilogue. beginPart decides whether a part is a file, a plain value or
 * skipped, and partData and endPart act on the flags it sets. finish gives out the form only once
 * the closing delimiter was seen.
 */
#include "core/http/multipart.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/http/header_params.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::http {

namespace {

constexpr std::string_view crlf = "\r\n";

Error tooLarge() {
    return Error("multipart: message too large");
}

// An unnamed file under `dir`: nothing is left behind when the agent stops half-way.
Result<fs::UniqueFd> spoolFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fs::UniqueFd(fd);
    // These errors are how a filesystem or kernel without O_TMPFILE answers. Only then is a named
    // file made and unlinked at once; other errors are reported.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return std::unexpected(fs::sysError("create temporary file in", dir, errno));
    }
    std::string path = dir + "/tamrel-upload-XXXXXX";
    // mkostemp writes the chosen name over the X's in path, which the unlink below then uses.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(fs::sysError("create temporary file", path, errno));
    ::unlink(path.c_str());
    return fs::UniqueFd(fd);
}

}  // namespace

// The first value wins when a field repeats. The view points into values, so it must not outlive
// the form.
std::optional<std::string_view> MultipartForm::value(std::string_view field) const {
    for (const auto& [name, text] : values) {
        if (name == field) return std::string_view(text);
    }
    return std::nullopt;
}

FormFile* MultipartForm::file(std::string_view field) {
    for (FormFile& f : files) {
        if (f.field == field) return &f;
    }
    return nullptr;
}

// The pointers lead into files and stop being valid once that vector reallocates.
std::vector<FormFile*> MultipartForm::filesOf(std::string_view field) {
    std::vector<FormFile*> out;
    for (FormFile& f : files) {
        if (f.field == field) out.push_back(&f);
    }
    return out;
}

MultipartReader::MultipartReader(std::string boundary, std::string spoolDir, MultipartLimits limits)
    : delimiter_("\r\n--" + boundary),
      spoolDir_(std::move(spoolDir)),
      limits_(limits),
      // The first delimiter may open the body without a line break before it.
      pending_(crlf) {}

Result<void> MultipartReader::feed(std::string_view piece) {
    // What follows the closing delimiter is ignored, not an error.
    if (state_ == State::epilogue) return {};
    pending_.append(piece);
    // One piece may hold several delimiters, header blocks and parts, so step runs again as long
    // as it changed state and may find more in pending_.
    for (bool progressed = true; progressed;) {
        if (auto ok = step(progressed); !ok) return ok;
    }
    return {};
}

Result<void> MultipartReader::step(bool& progressed) {
    progressed = false;
    switch (state_) {
        case State::preamble:
        case State::body: {
            std::size_t at = pending_.find(delimiter_);
            std::size_t usable = at;
            if (at == std::string::npos) {
                // The tail may be the start of a delimiter: it waits for the next piece.
                std::size_t keep = std::min(pending_.size(), delimiter_.size() - 1);
                // With the boundary "x" the delimiter has 5 bytes: of 100 pending bytes without a
                // match, 96 are passed on and the last 4 are kept.
                usable = pending_.size() - keep;
            }
            // In the preamble the same bytes are simply dropped, as they belong to no part.
            if (state_ == State::body && usable > 0) {
                if (auto ok = partData(std::string_view(pending_).substr(0, usable)); !ok) {
                    return ok;
                }
            }
            if (at == std::string::npos) {
                pending_.erase(0, usable);
                return {};
            }
            if (state_ == State::body) {
                // The part is closed only after partData took its last bytes. The line break
                // before the boundary is part of the delimiter and never reaches the content.
                if (auto ok = endPart(); !ok) return ok;
            }
            pending_.erase(0, at + delimiter_.size());
            state_ = State::afterDelimiter;
            progressed = true;
            return {};
        }
        case State::afterDelimiter: {
            // Two bytes are needed to tell the closing "--" from the rest of an ordinary delimiter
            // line.
            if (pending_.size() < 2) return {};
            if (pending_.starts_with("--")) {
                state_ = State::epilogue;
                pending_.clear();
                return {};
            }
            std::size_t end = pending_.find(crlf);
            if (end == std::string::npos) {
                // A line with no end in sight is given up here rather than gathered further;
                // blanks are all that may follow the boundary.
                if (pending_.size() > 256) return fail("multipart: malformed boundary line");
                return {};
            }
            if (!text::trimSpace(std::string_view(pending_).substr(0, end)).empty()) {
                return fail("multipart: malformed boundary line");
            }
            pending_.erase(0, end + crlf.size());
            state_ = State::headers;
            progressed = true;
            return {};
        }
        case State::headers: {
            if (pending_.size() < 2) return {};
            // A part without headers starts with the empty line itself, so there is no double line
            // break to look for.
            std::size_t end = pending_.starts_with(crlf) ? 0 : pending_.find("\r\n\r\n");
            if (end == std::string::npos) {
                // Checked before the end is found too, so that an endless header block does not
                // pile up in pending_.
                if (pending_.size() > limits_.partHeaderBytes) return std::unexpected(tooLarge());
                return {};
            }
            if (end > limits_.partHeaderBytes) return std::unexpected(tooLarge());
            if (auto ok = beginPart(std::string_view(pending_).substr(0, end)); !ok) return ok;
            // With headers, both the last header's line break and the empty line go; without, just
            // the empty line.
            pending_.erase(0, end == 0 ? crlf.size() : end + 2 * crlf.size());
            state_ = State::body;
            progressed = true;
            return {};
        }
        case State::epilogue:
            pending_.clear();
            return {};
    }
    return {};
}

// headerBlock is a view into pending_, which step erases after this returns, so whatever outlives
// the call is copied into strings.
Result<void> MultipartReader::beginPart(std::string_view headerBlock) {
    if (++parts_ > limits_.parts) return std::unexpected(tooLarge());
    std::string_view disposition;
    std::string_view contentType;
    while (!headerBlock.empty()) {
        std::size_t end = headerBlock.find(crlf);
        std::string_view line = headerBlock.substr(0, end);
        headerBlock = end == std::string_view::npos ? std::string_view()
                                                    : headerBlock.substr(end + crlf.size());
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return fail("multipart: malformed part header");
        std::string_view name = text::trimSpace(line.substr(0, colon));
        std::string_view value = text::trimSpace(line.substr(colon + 1));
        // A repeated header replaces the earlier one: the last counts.
        if (text::equalsIgnoreCase(name, "Content-Disposition")) disposition = value;
        if (text::equalsIgnoreCase(name, "Content-Type")) contentType = value;
    }
    inFile_ = false;
    // The part counts as skipped until it proves to be form-data with a name. The early returns
    // leave it so, and its data is passed over without failing the form.
    skipPart_ = true;
    value_.clear();
    auto parsed = parseHeaderValue(disposition);
    if (!parsed || parsed->value != "form-data") return {};
    auto name = parsed->param("name");
    if (!name || name->empty()) return {};
    skipPart_ = false;
    fieldName_ = *name;
    auto fileName = parsed->param("filename");
    // An empty filename, which browsers send for a file input left blank, makes the part a plain
    // value, not an empty file.
    if (!fileName || fileName->empty()) return {};
    auto spool = spoolFile(spoolDir_);
    if (!spool) return wrap("multipart", spool.error());
    inFile_ = true;
    form_.files.push_back({.field = fieldName_,
                           .fileName = std::string(*fileName),
                           .contentType = std::string(contentType),
                           .size = 0,
                           .content = std::move(*spool)});
    return {};
}

Result<void> MultipartReader::partData(std::string_view data) {
    if (skipPart_) return {};
    if (inFile_) {
        // beginPart added this part's entry last, and no other is added before endPart.
        FormFile& file = form_.files.back();
        if (auto ok = fs::writeAll(file.content.get(), data, "temporary upload file"); !ok) {
            return wrap("multipart", ok.error());
        }
        file.size += data.size();
        return {};
    }
    // The sum runs over all plain fields and is not reset between parts; it is checked before the
    // data is appended.
    valueBytes_ += data.size();
    if (valueBytes_ > limits_.valueBytes) return std::unexpected(tooLarge());
    value_.append(data);
    return {};
}

Result<void> MultipartReader::endPart() {
    if (skipPart_) return {};
    if (inFile_) {
        // Writing left the offset at the end of the file; the form promises content that is read
        // from its start.
        if (::lseek(form_.files.back().content.get(), 0, SEEK_SET) != 0) {
            return std::unexpected(fs::sysError("rewind", "temporary upload file", errno));
        }
    } else {
        // Both strings are moved from here; beginPart clears value_ and sets fieldName_ anew
        // before they are used again.
        form_.values.emplace_back(std::move(fieldName_), std::move(value_));
    }
    inFile_ = false;
    skipPart_ = true;
    return {};
}

Result<MultipartForm> MultipartReader::finish() {
    if (state_ != State::epilogue) return fail("multipart: unexpected end of form");
    return std::move(form_);
}

Result<MultipartForm> readMultipartForm(Context& ctx, const MultipartLimits& limits) {
    auto type = parseHeaderValue(ctx.header("Content-Type"));
    if (!type || type->value != "multipart/form-data") {
        return fail("request Content-Type isn't multipart/form-data");
    }
    auto boundary = type->param("boundary");
    // 70 characters is the longest boundary MIME allows.
    if (!boundary || boundary->empty() || boundary->size() > 70) {
        return fail("no multipart boundary param in Content-Type");
    }
    const char* tmp = std::getenv("TMPDIR");
    MultipartReader reader(std::string(*boundary), tmp != nullptr && *tmp ? tmp : "/tmp", limits);
    auto read = ctx.readBody([&](std::string_view piece) { return reader.feed(piece); });
    if (!read) return std::unexpected(read.error());
    return reader.finish();
}

}  // namespace tamrel::http
