// The game's post to its maker's services against a loopback HTTPS server with an authority of
// its own: the form arrives whole and in order, the answer's text comes back, and every failure
// answers "ERROR" with a line naming why.
#include "game/platform/HttpPost.h"

#include "tests/support/EngineReset.h"
#include "tests/support/LocalTlsServer.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Each test starts the engine first and tears its node tree down last. Post sends a form to the
// loopback server on whatever port that server reports, and hands over its authority file so that
// the TLS handshake can succeed.
class HttpPostTest : public testing::Test
{
protected:
    void SetUp() override { StartEngineTest(); }
    void TearDown() override { DestroyEngineTree(); }

    // The form goes over as a count and a bare pointer into the vector, so the vector has to live
    // until HttpPost returns its answer.
    std::u16string Post(const CLocalTlsServer& server, const std::vector<HttpFormField>& form, bool withAuthority = true)
    {
        return HttpPost(false, u"127.0.0.1", u"/report", server.Port(), static_cast<uint32_t>(form.size()), form.data(),
                        withAuthority ? server.AuthorityFile() : std::u16string());
    }
};
}

TEST_F(HttpPostTest, TheFormArrivesWholeAndInOrderAndTheAnswersTextComesBack)
{
    CLocalTlsServer server;
    // A log holds "&" and "=", Base64 holds "+" and "/": each must stay inside its own field.
    const std::vector<HttpFormField> form = {
        {u"reportid", u""}, {u"gamelog", u"[1] a&b=c\nnext line"}, {u"minidump", u"eJz+/w=="}, {u"username", u"Ålda"}};
    EXPECT_EQ(Post(server, form), u"4321");
    const auto fields = SplitLocalForm(LocalRequestBody(server.Received()));
    // Fatal on purpose: the lines below index fields 0 to 3.
    ASSERT_EQ(fields.size(), 4u) << server.Received();
    EXPECT_EQ(fields[0], std::make_pair(std::string("reportid"), std::string()));
    EXPECT_EQ(fields[1], std::make_pair(std::string("gamelog"), std::string("[1] a&b=c\nnext line")));
    EXPECT_EQ(fields[2], std::make_pair(std::string("minidump"), std::string("eJz+/w==")));
    // The UTF-16 unit U+00C5 must travel as the two UTF-8 bytes C3 85. The escape ends by itself
    // before "l", which is no hex digit.
    EXPECT_EQ(fields[3], std::make_pair(std::string("username"), std::string("\xC3\x85lda")));
}

TEST_F(HttpPostTest, EveryFailureAnswersErrorWithALineNamingTheCause)
{
    CLogCapture log;
    const HttpFormField pair{u"authtoken", u"SECRET-1"};
    {
        // A server whose authority is not trusted gets nothing.
        CLocalTlsServer server;
        // No authority file is passed, so the server's certificate is refused before the form is
        // sent, and the server has received nothing.
        EXPECT_EQ(HttpPost(true, u"127.0.0.1", u"/report", server.Port(), 1, &pair), kHttpPostError);
        EXPECT_EQ(server.Received(), "");
    }
    EXPECT_EQ(HttpPost(true, u"", u"/report", 443, 1, &pair), kHttpPostError);
    // The capture is pumped before it is read. The count of 2 below is one line for each of the
    // two failed posts.
    log.Pump();
    EXPECT_EQ(log.Count(kLogError, u"HttpPost: the post failed: "), 2u);
    EXPECT_TRUE(log.Contains(kLogError, u"HttpPost: the post failed: no host is set"));
    EXPECT_FALSE(log.Contains(u"SECRET")) << "the form's values never reach the log";
}

TEST_F(HttpPostTest, TheAnswersTextOrErrorWithItsLine)
{
    const std::string longest = "\"" + std::string(124, '7') + "\""; // 126 bytes with its quotes
    // The message is taken as the raw bytes between a fixed opening and the href key. An empty
    // unquoted value therefore passes, while a space before the colon or href in first place is
    // refused. The limit counts the quotes: 126 bytes pass, and the same value with a 7 behind it,
    // 127 bytes, does not. A well-formed "ERROR" from the server comes back without a log line.
    const struct
    {
        std::string answer;
        std::u16string text;
        const char16_t* line; // the error line, null for none
    } cases[] = {
        {R"({"message":"1234","href":"/r/1234"})", u"1234", nullptr},
        {R"({"message":"ERROR","href":""})", u"ERROR", nullptr},
        {R"({"message":"","href":""})", u"", nullptr},
        {R"({"message":,"href":""})", u"", nullptr},
        {R"({"message":)" + longest + R"(,"href":""})", std::u16string(124, u'7'), nullptr},
        {R"({"message":)" + longest + R"(7,"href":""})", u"ERROR", u"Server returns wrong ID"},
        {R"({"href":"","message":"1"})", u"ERROR", u"Server returns wrong ID"},
        {R"({"href":"x"})", u"ERROR", u"Server returns wrong ID"},
        {R"({"message" :"1","href":""})", u"ERROR", u"Server returns wrong ID"},
        {"<html>Bad Gateway</html>", u"ERROR", u"Server returns wrong ID"},
        {"", u"ERROR", u"HttpPost: Server Error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answer);
        // A fresh capture for each case, so that Empty() judges this answer alone.
        CLogCapture log;
        EXPECT_EQ(ParseHttpPostAnswer(c.answer), c.text);
        log.Pump();
        if (c.line != nullptr)
            EXPECT_TRUE(log.Contains(kLogError, c.line));
        else
            EXPECT_TRUE(log.Empty());
        StartEngineTest(); // the log drops a repeated line
    }
}

TEST_F(HttpPostTest, AnAnswerFromTheServerIsParsed)
{
    // The leading zeros must survive: the ID is handled as text, not as a number.
    CLocalTlsServer server({LocalServiceAnswer("000001")});
    EXPECT_EQ(Post(server, {{u"a", u"1"}}), u"000001");
    // The post itself succeeds here but brings an empty body, so the line comes from parsing the
    // answer and is not "the post failed".
    CLocalTlsServer empty({""});
    CLogCapture log;
    EXPECT_EQ(Post(empty, {{u"a", u"1"}}), kHttpPostError);
    log.Pump();
    EXPECT_TRUE(log.Contains(kLogError, u"HttpPost: Server Error"));
}
