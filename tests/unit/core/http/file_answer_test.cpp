// File answers: which status, headers and bytes a download gets for the range and conditional
// requests a client sends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "core/http/file_answer.hpp"
#include "core/http/http_date.hpp"
#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

// Keeps what a streamed answer sends.
class RecordingRequest : public test::FakeRequest {
  public:
    // Stays empty when the answer is not streamed but left in the Context, which is how the tests
    // tell the two apart.
    std::optional<AnswerHead> head;
    std::string sent;
    bool ended = false;

    bool beginAnswer(const AnswerHead& h) override {
        head = h;
        return true;
    }
    bool writeAnswer(std::string_view piece) override {
        sent.append(piece);
        return true;
    }
    // The assignment is also the return value, so this records the end and reports success.
    bool endAnswer() override { return ended = true; }
};

// An open file of 20 bytes with a fixed modification time. The digits are bytes 0 to 9 and the
// letters a to j bytes 10 to 19, so an expected body shows its own position.
class FileAnswer : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/file-answer-XXXXXX";
        // The name is removed right after opening, so the file lives only as long as this
        // descriptor and nothing is left behind if a test fails.
        fd_ = fs::UniqueFd(::mkstemp(name));
        ASSERT_TRUE(fd_);
        ::unlink(name);
        // Leaves the file offset at the end. The same descriptor then serves every case of a test,
        // so an answer must not depend on where the offset stands.
        ASSERT_EQ(::write(fd_.get(), content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        // Access and modification time are both set to a whole second, the precision of an HTTP
        // date, so Last-Modified is known in advance.
        timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::futimens(fd_.get(), times), 0);
    }

    static constexpr std::time_t modified = 1'700'000'000;
    const std::string content = "0123456789abcdefghij";  // 20 bytes
    fs::UniqueFd fd_;
};

// Gives the first value whose name matches exactly, upper and lower case included. The marker
// keeps a missing header apart from an empty one.
std::string header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return "<none>";
}

TEST_F(FileAnswer, RangesAndConditions) {
    const std::string lastModified = formatHttpDate(modified);
    // A minute before the file's time, so the file counts as changed since then.
    const std::string earlier = formatHttpDate(modified - 60);
    struct Case {
        const char* what;
        std::map<std::string, std::string> request;
        std::string etag;  // set by the handler, "" for none
        int status;
        std::string body;
        std::string contentRange;
    };
    // The file's last byte is 19. "bytes=-3" counts from the end, 20 - 3 = 17, and gives 17 to 19;
    // an end of 99 is cut to 19; a start of 20 is already outside. Several ranges are answered
    // with the whole file. Where both are sent, the entity tag outweighs the date, and an outdated
    // If-Range drops the range instead of failing the request.
    const Case cases[] = {
        {"whole file", {}, "", 200, content, "<none>"},
        {"first bytes", {{"Range", "bytes=0-4"}}, "", 206, "01234", "bytes 0-4/20"},
        {"open end", {{"Range", "bytes=15-"}}, "", 206, "fghij", "bytes 15-19/20"},
        {"last bytes", {{"Range", "bytes=-3"}}, "", 206, "hij", "bytes 17-19/20"},
        {"end past the file", {{"Range", "bytes=18-99"}}, "", 206, "ij", "bytes 18-19/20"},
        {"start past the file", {{"Range", "bytes=20-"}}, "", 416, "invalid range", "bytes */20"},
        {"malformed", {{"Range", "bytes=5-2"}}, "", 416, "invalid range", "bytes */20"},
        {"other unit", {{"Range", "lines=1-2"}}, "", 416, "invalid range", "bytes */20"},
        {"several ranges", {{"Range", "bytes=0-1,5-6"}}, "", 200, content, "<none>"},
        {"not modified since", {{"If-Modified-Since", lastModified}}, "", 304, "", "<none>"},
        {"modified since", {{"If-Modified-Since", earlier}}, "", 200, content, "<none>"},
        {"etag matches", {{"If-None-Match", "\"v1\""}}, "\"v1\"", 304, "", "<none>"},
        {"etag differs, date would match",
         {{"If-None-Match", "\"v0\""}, {"If-Modified-Since", lastModified}},
         "\"v1\"",
         200,
         content,
         "<none>"},
        {"if-match fails", {{"If-Match", "\"v0\""}}, "\"v1\"", 412, "", "<none>"},
        {"unmodified since fails", {{"If-Unmodified-Since", earlier}}, "", 412, "", "<none>"},
        {"if-range still current",
         {{"Range", "bytes=0-1"}, {"If-Range", lastModified}},
         "",
         206,
         "01",
         "bytes 0-1/20"},
        {"if-range outdated",
         {{"Range", "bytes=0-1"}, {"If-Range", earlier}},
         "",
         200,
         content,
         "<none>"},
    };
    for (const Case& c : cases) {
        RecordingRequest request;
        for (const auto& [name, value] : c.request) request.headers[name] = value;
        Context ctx(Method::get, "/download", request);
        // Must come before answerFile, which compares the request's conditions with the tag
        // already set.
        if (!c.etag.empty()) ctx.setHeader("ETag", c.etag);
        ASSERT_TRUE(answerFile(ctx, fd_.get(), "notes.txt")) << c.what;
        // An answer is either streamed through the request or left in the Context, and is checked
        // in the place where it ended up.
        if (request.head) {
            EXPECT_EQ(request.head->status, c.status) << c.what;
            EXPECT_EQ(request.sent, c.body) << c.what;
            EXPECT_TRUE(request.ended) << c.what;
            // The length is that of the part sent: 5 for "bytes=0-4", not the file's 20.
            EXPECT_EQ(request.head->length, c.body.size()) << c.what;
            EXPECT_EQ(request.head->contentType, "text/plain; charset=utf-8") << c.what;
            EXPECT_EQ(header(request.head->headers, "Content-Range"), c.contentRange) << c.what;
            EXPECT_EQ(header(request.head->headers, "Last-Modified"), lastModified) << c.what;
            EXPECT_EQ(header(request.head->headers, "Accept-Ranges"), "bytes") << c.what;
        } else {
            EXPECT_EQ(ctx.status(), c.status) << c.what;
            EXPECT_EQ(ctx.responseBody(), c.body) << c.what;
            EXPECT_EQ(header(ctx.responseHeaders(), "Content-Range"), c.contentRange) << c.what;
        }
    }
}

TEST_F(FileAnswer, ContentTypeFromTheHandlerTheNameOrTheBytes) {
    struct Case {
        const char* name;
        std::string handlerType;
        std::string expected;
    };
    // In order of precedence: the handler's type wins over the name's, and the name's over the
    // content, so the archive counts as gzip although its bytes are plain text. README has no
    // extension and is judged by its bytes.
    const Case cases[] = {
        {"a.log", "application/octet-stream", "application/octet-stream"},
        {"archive.tar.gz", "", "application/gzip"},
        {"README", "", "text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        RecordingRequest request;
        Context ctx(Method::head, "/download", request);
        if (!c.handlerType.empty()) ctx.setHeader("Content-Type", c.handlerType);
        ASSERT_TRUE(answerFile(ctx, fd_.get(), c.name));
        ASSERT_TRUE(request.head);
        EXPECT_EQ(request.head->contentType, c.expected) << c.name;
        // The type travels in its own field. Left in the list as well, it could be sent twice.
        EXPECT_EQ(header(request.head->headers, "Content-Type"), "<none>") << c.name;
        // HEAD announces the full 20 bytes, as GET would, but sends none.
        EXPECT_EQ(request.head->length, content.size()) << c.name;
        EXPECT_EQ(request.sent, "") << c.name;  // HEAD: no body
    }
    // The bytes decide when the name says nothing.
    ASSERT_EQ(::pwrite(fd_.get(), "\x89PNG\r\n\x1A\n", 8, 0), 8);
    // Only the first eight bytes were replaced, by the PNG signature, and the name has no
    // extension to go by.
    RecordingRequest request;
    Context ctx(Method::head, "/download", request);
    ASSERT_TRUE(answerFile(ctx, fd_.get(), "picture"));
    EXPECT_EQ(request.head->contentType, "image/png");
}

TEST(HttpDate, ParsesTheThreeFormsAndRefusesOthers) {
    EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The same second in each form allowed by HTTP. The middle one has a two-digit year, and 94
    // has to be read as 1994.
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994"}) {
        EXPECT_EQ(parseHttpDate(form), std::optional<std::time_t>(784111777)) << form;
    }
    // The last one starts with a valid date, so the parser must also insist that nothing follows
    // it.
    for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 GMT trailing"}) {
        EXPECT_FALSE(parseHttpDate(bad)) << bad;
    }
}

}  // namespace
}  // namespace tamrel::http
