// Multipart forms read piece by piece: whatever way the body is cut into pieces, the fields and
// the files come out the same, files land in temporary files, and broken or oversized forms fail
// with the reader's text.
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/http/multipart.hpp"
#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

// The bare parameter value: delimiter lines in the bodies below put two dashes before it, and the
// last one two more behind it.
constexpr std::string_view boundary = "XyZ-42";

// Reads the file back through its descriptor at offset 0, so the result does not depend on where
// writing left the file position. The buffer takes its length from file.size, so a file shorter
// than its recorded size fails the check.
std::string contentOf(const FormFile& file) {
    std::string out(file.size, '\0');
    EXPECT_EQ(::pread(file.content.get(), out.data(), out.size(), 0),
              static_cast<ssize_t>(out.size()));
    return out;
}

// Binary content with what looks like the start of a delimiter, but is not one.
const std::string tricky = std::string("a\r\n--XyZ-4\r\n--XyZ\0b\r\n", 21) + "\r\n-";

// Five parts, each there for a rule: a plain field, a file with awkward bytes under a lower-case
// header name, an empty file with two names, a part that is not form-data, and an empty field.
// Text before the first delimiter and after the closing one must not show up in the result.
const std::string form = std::string("preamble to ignore\r\n") +
                         "--XyZ-42\r\n"
                         "Content-Disposition: form-data; name=\"path\"\r\n\r\n"
                         "a/b\r\n"
                         "--XyZ-42  \r\n"  // transport padding
                         "content-disposition: form-data; name=\"files\"; filename=\"one.bin\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n" +
                         tricky +
                         "\r\n--XyZ-42\r\n"
                         "Content-Disposition: form-data; name=\"files\"; filename=\"x\"; "
                         "filename*=UTF-8''%C3%BCber.txt\r\n\r\n"
                         "\r\n--XyZ-42\r\n"
                         "Content-Disposition: attachment; name=\"ignored\"\r\n\r\n"
                         "not a form field\r\n"
                         "--XyZ-42\r\n"
                         "Content-Disposition: form-data; name=\"empty\"\r\n\r\n"
                         "\r\n--XyZ-42--\r\n"
                         "epilogue to ignore";

// Cuts the body into pieces of pieceSize bytes, the last one shorter if need be, and stops at the
// first piece the reader refuses. An error may come from feed() or from finish(), and callers see
// no difference. pieceSize must be above zero, or the loop would not advance.
Result<MultipartForm> readInPieces(std::string_view body, std::size_t pieceSize,
                                   MultipartLimits limits = {}) {
    MultipartReader reader(std::string(boundary), "/tmp", limits);
    for (std::size_t at = 0; at < body.size(); at += pieceSize) {
        if (auto ok = reader.feed(body.substr(at, pieceSize)); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return reader.finish();
}

TEST(Multipart, FieldsAndFilesWhateverThePieces) {
    // The first size feeds the whole form at once. A delimiter with its line break,
    // "\r\n--XyZ-42", is 10 bytes, so pieces of 1, 2 or 7 bytes always split it, and 13 moves the
    // cuts to other places.
    for (std::size_t pieceSize :
         {form.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{13}}) {
        auto read = readInPieces(form, pieceSize);
        ASSERT_TRUE(read) << pieceSize << ": " << read.error().text();
        MultipartForm& f = *read;
        // The values keep the order of the form, and a field without content is kept with an empty
        // text.
        EXPECT_EQ(f.values, (std::vector<std::pair<std::string, std::string>>{{"path", "a/b"},
                                                                              {"empty", ""}}))
            << pieceSize;
        auto files = f.filesOf("files");
        ASSERT_EQ(files.size(), 2u) << pieceSize;
        EXPECT_EQ(files[0]->fileName, "one.bin");
        EXPECT_EQ(files[0]->contentType, "application/octet-stream");
        // The content has a NUL byte inside and ends in "\r\n-", the start of a delimiter, right
        // before the real one. The reader must hand back those held bytes as content.
        EXPECT_EQ(contentOf(*files[0]), tricky) << pieceSize;
        // filename* wins over the plain filename "x" and is percent-decoded. The literal is split
        // because "b" and "e" are hex digits and would otherwise be read as part of the \xBC
        // escape.
        EXPECT_EQ(files[1]->fileName,
                  "\xC3\xBC"
                  "ber.txt");
        EXPECT_EQ(files[1]->size, 0u);
        // Compares pointers: file() gives the first of the files that share a name, not a copy.
        EXPECT_EQ(f.file("files"), files[0]);
        EXPECT_EQ(f.file("ignored"), nullptr);
        EXPECT_FALSE(f.value("ignored"));
    }
}

TEST(Multipart, BrokenAndOversizedFormsFail) {
    auto part = [](int i) {
        return fmt::format("--XyZ-42\r\nContent-Disposition: form-data; name=\"v{}\"\r\n\r\nx\r\n",
                           i);
    };
    // Three values of one byte each, so the same body exceeds a limit of 2 parts and a limit of 2
    // value bytes.
    std::string threeParts = part(1) + part(2) + part(3) + "--XyZ-42--";
    struct Case {
        const char* what;
        std::string body;
        MultipartLimits limits;
        const char* error;
    };
    // Cutting 30 bytes removes the epilogue (18) and "--XyZ-42--\r\n" (12), so that body ends just
    // before the closing delimiter. The padded header line has 207 bytes against a limit of 100.
    const Case cases[] = {
        {"cut before the closing delimiter",
         form.substr(0, form.size() - 30),
         {},
         "multipart: unexpected end of form"},
        {"no delimiter at all", "just text", {}, "multipart: unexpected end of form"},
        {"too many parts", threeParts, {.parts = 2}, "multipart: message too large"},
        {"values too large", threeParts, {.valueBytes = 2}, "multipart: message too large"},
        {"part headers too large",
         "--XyZ-42\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\nx\r\n--XyZ-42--",
         {.partHeaderBytes = 100},
         "multipart: message too large"},
        {"header line without colon",
         "--XyZ-42\r\nbroken\r\n\r\nx\r\n--XyZ-42--",
         {},
         "multipart: malformed part header"},
        {"text after a delimiter",
         "--XyZ-42 junk\r\n\r\nx\r\n--XyZ-42--",
         {},
         "multipart: malformed boundary line"},
    };
    for (const Case& c : cases) {
        // Each broken body is read whole and in pieces of three bytes, and must fail with the same
        // text both ways.
        for (std::size_t pieceSize : {c.body.size(), std::size_t{3}}) {
            auto read = readInPieces(c.body, pieceSize, c.limits);
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error().text(), c.error) << c.what;
        }
    }
}

TEST(Multipart, RequestMustBeAFormWithABoundary) {
    struct Case {
        std::string contentType;
        const char* error;  // "" when the form reads
    };
    // The media type is matched without regard to case and the boundary may be quoted. An empty
    // boundary counts as none.
    const Case cases[] = {
        {"multipart/form-data; boundary=XyZ-42", ""},
        {"Multipart/Form-Data; boundary=\"XyZ-42\"", ""},
        {"application/json", "request Content-Type isn't multipart/form-data"},
        {"", "request Content-Type isn't multipart/form-data"},
        {"multipart/form-data", "no multipart boundary param in Content-Type"},
        {"multipart/form-data; boundary=", "no multipart boundary param in Content-Type"},
    };
    for (const Case& c : cases) {
        test::FakeRequest request;
        request.headers["Content-Type"] = c.contentType;
        // The body is a good form in every row, so only the Content-Type decides the outcome.
        request.bodyText = form;
        Context ctx(Method::post, "/upload", request);
        auto read = readMultipartForm(ctx);
        if (*c.error == '\0') {
            ASSERT_TRUE(read) << c.contentType << ": " << read.error().text();
            EXPECT_EQ(read->value("path"), "a/b");
        } else {
            ASSERT_FALSE(read) << c.contentType;
            EXPECT_EQ(read.error().text(), c.error);
        }
    }
}

}  // namespace
}  // namespace tamrel::http
