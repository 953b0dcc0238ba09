// A download streamed from a program's output: the answer begins with the first piece, so a
// failure before it is still an envelope, one after it leaves a cut answer, and a client that is
// gone stops the producer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/streamed_download.hpp"
#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

// Takes the place of the connection and records what is sent to it. With clientThere false each of
// the three calls still records its input but returns false, the sign that the client has gone.
class StreamRecorder : public test::FakeRequest {
  public:
    bool clientThere = true;
    // Stays unset until beginAnswer() is called, so it tells whether an answer has begun at all,
    // even one with an empty body.
    std::optional<AnswerHead> head;
    std::string body;
    bool ended = false;

    bool beginAnswer(const AnswerHead& h) override {
        head = h;
        return clientThere;
    }
    bool writeAnswer(std::string_view piece) override {
        body += piece;
        return clientThere;
    }
    bool endAnswer() override {
        ended = true;
        return clientThere;
    }
};

TEST(StreamedDownload, BeginsWithTheFirstPieceAndAnswersEarlyFailuresWithAnEnvelope) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        bool fails;
        bool streamed;  // a head went out
        std::string body;
        bool ended;
    };
    const Case cases[] = {
        {"pieces, then success", {"CREATE", " TABLE"}, false, true, "CREATE TABLE", true},
        {"no output, success: an empty file", {}, false, true, "", true},
        {"failure before any output: envelope", {}, true, false, "", false},
        {"failure after output: cut answer", {"CREATE"}, true, true, "CREATE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRecorder source;
        Context ctx(Method::post, "/export", source);
        // The file name contains quotes on purpose; the header check below expects each one
        // escaped with a backslash.
        auto result =
            streamDownload(ctx, "db \"1\".sql", "application/sql", "Export fehlgeschlagen",
                           [&](const PieceSink& sink) -> Result<void> {
                               // With no pieces the sink is never called, so the rows without
                               // output show what streamDownload() does on its own: begin and end
                               // an empty answer on success, or send an envelope on failure.
                               for (const std::string& piece : c.pieces) sink(piece);
                               if (c.fails) return fail("mysqldump: exit status 2: no");
                               return {};
                           });
        EXPECT_EQ(result.has_value(), !c.fails);
        // Asserted, not just expected, because the checks for streamed rows read through head.
        ASSERT_EQ(source.head.has_value(), c.streamed);
        EXPECT_EQ(source.body, c.body);
        // After a failure behind the first piece, the 200 is already out, so the missing
        // endAnswer() is what marks the answer as incomplete.
        EXPECT_EQ(source.ended, c.ended);
        if (c.streamed) {
            EXPECT_EQ(source.head->status, 200);
            EXPECT_EQ(source.head->contentType, "application/sql");
            EXPECT_EQ(
                source.head->headers,
                (HeaderList{{"Content-Disposition", R"(attachment; filename="db \"1\".sql")"}}));
        } else {
            // Nothing has gone to the connection yet, so the failure is still put into the context
            // as an ordinary 500 with the producer's error text.
            EXPECT_EQ(ctx.status(), 500);
            EXPECT_EQ(
                ctx.responseBody(),
                R"({"data":null,"error":"mysqldump: exit status 2: no","message":"Export fehlgeschlagen"})");
        }
    }
}

TEST(StreamedDownload, AClientThatIsGoneStopsTheProducer) {
    StreamRecorder source;
    source.clientThere = false;
    Context ctx(Method::post, "/export", source);
    std::vector<bool> taken;
    (void)streamDownload(ctx, "db.sql", "application/sql", "Export fehlgeschlagen",
                         [&](const PieceSink& sink) -> Result<void> {
                             // The sink passes the lost client on to the producer as false,
                             // already for the first piece.
                             taken.push_back(sink("a"));
                             return fail("cancelled");
                         });
    EXPECT_EQ(taken, std::vector<bool>{false});
    // The producer returns an error after the refused piece, so the answer must not be ended as if
    // it were whole.
    EXPECT_FALSE(source.ended);
}

}  // namespace
}  // namespace tamrel::http
