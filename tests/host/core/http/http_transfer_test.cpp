// Large transfers through the server: a multipart upload of a gigabyte lands in a temporary file
// while the server's memory stays flat, and file downloads answer ranges and conditional
// requests on the wire.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "core/http/file_answer.hpp"
#include "core/http/http_date.hpp"
#include "core/http/multipart.hpp"
#include "support/http_client.hpp"
#include "test_server.hpp"

namespace tamrel::test {
namespace {

using http::Context;

// A status field of this process in KiB.
long statusKiB(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ULL;
    return hash;
}
constexpr std::uint64_t fnvStart = 0xcbf29ce484222325ULL;

TEST(HttpTransfer, GigabyteUploadLandsOnDiskWithFlatMemory) {
    // The panel's upload: a stranger's body would have seconds only.
    http::ServerOptions options;
    options.token = "transfer-test-token";
    TestServer t(options);
    t.router.handle(http::Method::post, "/upload", [](Context& ctx) {
        auto form = http::readMultipartForm(ctx);
        if (!form) return ctx.text(400, "text/plain", form.error().text());
        http::FormFile* file = form->file("file");
        if (file == nullptr) return ctx.text(400, "text/plain", "no file");
        // Read back from the temporary file, as a handler storing it would.
        std::uint64_t hash = fnvStart;
        std::string buffer(1 << 20, '\0');
        for (ssize_t n; (n = ::read(file->content.get(), buffer.data(), buffer.size())) > 0;) {
            hash = fnv1a(hash, std::string_view(buffer.data(), n));
        }
        ctx.text(200, "text/plain",
                 fmt::format("{} {} {:x} {}", file->fileName, file->size, hash,
                             form->value("note").value_or("")));
    });
    ASSERT_TRUE(t.start());

    // One mebibyte of random bytes sent 1,024 times: delimiter-like runs occur by chance.
    std::string block(1 << 20, '\0');
    std::mt19937_64 random(7);
    for (char& c : block) c = static_cast<char>(random() % 7 == 0 ? '-' : random());
    constexpr int blocks = 1024;
    const std::string head =
        "--b0und\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
        "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n--b0und--\r\n";
    std::uint64_t length = head.size() + std::uint64_t{blocks} * block.size() + tail.size();

    RawClient client(t.port());
    ASSERT_TRUE(client.connected());
    long before = statusKiB("VmRSS");
    // From here the peak resident size counts anew.
    std::ofstream("/proc/self/clear_refs") << "5";
    ASSERT_TRUE(client.send(fmt::format("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                        "multipart/form-data; boundary=b0und\r\n"
                                        "Authorization: Bearer transfer-test-token\r\n"
                                        "Content-Length: {}\r\n\r\n",
                                        length) +
                            head));
    std::uint64_t hash = fnvStart;
    for (int i = 0; i < blocks; ++i) {
        ASSERT_TRUE(client.send(block)) << i;
        hash = fnv1a(hash, block);
    }
    ASSERT_TRUE(client.send(tail));
    std::string expected = fmt::format("big.bin {} {:x} hello", std::uint64_t{blocks} << 20, hash);
    std::string answer = client.readUntil(expected, std::chrono::minutes(10));
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(expected)) << answer;
    long peak = statusKiB("VmHWM");
    EXPECT_LT(peak - before, 64 * 1024) << before << " KiB before, peak " << peak << " KiB";
}

TEST(HttpTransfer, FileDownloadAnswersRangesAndConditions) {
    std::string content(300 * 1024, 'x');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    std::string path = "/tmp/download.bin";
    std::ofstream(path) << content;
    TestServer t;
    t.router.handle(http::Method::get, "/download", [&](Context& ctx) {
        fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ctx.setHeader("Content-Disposition", "attachment; filename=\"download.bin\"");
        if (auto served = http::answerFile(ctx, fd.get(), path); !served) {
            ctx.text(500, "text/plain", served.error().text());
        }
    });
    ASSERT_TRUE(t.start());
    HttpClient client(t.url());

    HttpResponse whole = client.get("/download");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.header("content-type"), "text/plain; charset=utf-8");  // sniffed
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.header("content-disposition"), "attachment; filename=\"download.bin\"");
    std::string lastModified = whole.header("last-modified");
    ASSERT_TRUE(http::parseHttpDate(lastModified)) << lastModified;

    HttpResponse part =
        client.send({.path = "/download", .headers = {"Range: bytes=200000-200009"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(200000, 10));
    EXPECT_EQ(part.header("content-range"), "bytes 200000-200009/307200");

    HttpResponse beyond = client.send({.path = "/download", .headers = {"Range: bytes=307200-"}});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), "bytes */307200");

    HttpResponse unchanged =
        client.send({.path = "/download", .headers = {"If-Modified-Since: " + lastModified}});
    EXPECT_EQ(unchanged.status, 304);
    EXPECT_EQ(unchanged.body, "");
    // The connection carries on after each of them.
    EXPECT_EQ(client.get("/health").status, 200);
}

}  // namespace
}  // namespace tamrel::test
