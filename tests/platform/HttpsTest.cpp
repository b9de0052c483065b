/*
 * Tests the HTTPS form posts against servers on the loopback address, so no outside network is
 * needed. The text helpers for form bodies and service messages are checked with tables. The posts
 * run against a closed port, a silent socket and a local TLS server, whose certificate is accepted
 * only when its authority file is given. Failed posts must answer status 0 and a reason, and the
 * TLS tests also compare the bytes the server received. The last test checks the persona name with
 * and without the Steam client.
 */
#include "platform/Https.h"
#include "platform/Steam.h"
#include "tests/support/LocalTlsServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

namespace
{
// A socket on 127.0.0.1 that listens but never answers: the kernel completes the connection,
// then nothing comes back, as with a server that hangs.
class CSilentServer
{
public:
    // The port is left at 0 so that the kernel picks a free one, and getsockname then reads which.
    // If a step fails the port stays 0, which the tests check before they connect.
    CSilentServer()
    {
        m_Socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_Socket >= 0 && bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(m_Socket, 4) == 0)
        {
            socklen_t length = sizeof(address);
            getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length);
            m_Port = ntohs(address.sin_port);
        }
    }
    ~CSilentServer()
    {
        if (m_Socket >= 0)
            close(m_Socket);
    }
    uint16_t Port() const { return m_Port; }

private:
    int m_Socket = -1;
    uint16_t m_Port = 0;
};

// A port on 127.0.0.1 that nothing listens on.
uint16_t ClosedPort()
{
    // The port is read before the server is destroyed, so the caller gets a number that was just
    // free and on which a connection is refused.
    CSilentServer server;
    return server.Port(); // closed again when the server goes
}
}

// Values go out as UTF-8 but otherwise untouched, so "a&b=c" looks like two fields on the wire.
// UrlEncodeFormText is the way to keep them apart. An empty name and value still add "&=".
TEST(Https, FormBodyKeepsOrderAndSendsValuesUnescaped)
{
    const struct
    {
        std::vector<HttpFormField> fields;
        std::string body;
    } cases[] = {
        {{}, ""},
        {{{u"time", u"1700000000"}}, "time=1700000000"},
        {{{u"b", u"2"}, {u"a", u"1"}}, "b=2&a=1"},
        {{{u"minidump", u"eJz+/w=="}, {u"note", u"a&b=c\r\n"}}, "minidump=eJz+/w==&note=a&b=c\r\n"},
        {{{u"name", u"Ålda 𝄞"}, {u"", u""}}, "name=\xc3\x85lda \xf0\x9d\x84\x9e&="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildFormBody(c.fields), c.body);
}

// The message is found by its text markers, not by reading JSON: a space before the colon, a
// different order or a missing href means not found. The value may take up to 126 bytes with its
// quotes; the case with one more 7 has 127 and is refused.
TEST(Https, ServiceMessageBetweenTheMarkers)
{
    const std::string longValue = "\"" + std::string(124, '7') + "\""; // 126 bytes with its quotes
    const struct
    {
        std::string body;
        bool found;
        std::u16string message;
    } cases[] = {
        {R"({"message":"1234","href":"x"})", true, u"1234"},
        {R"({"message":"ERROR","href":""})", true, u"ERROR"},
        {R"({"message":"","href":""})", true, u""},
        {R"({"message":,"href":""})", true, u""},
        {R"({"message":)" + longValue + R"(,"href":""})", true, std::u16string(124, u'7')},
        {R"({"message":)" + longValue + R"(7,"href":""})", false, u""},
        {R"({"href":"","message":"1"})", false, u""},
        {R"({"href":"x"})", false, u""},
        {R"({"message" :"1","href":""})", false, u""},
        {R"({"message":"1"})", false, u""},
        {"", false, u""},
    };
    for (const auto& c : cases)
    {
        // Starts with old text to show that a failed search empties the message and does not leave
        // it as it was.
        std::u16string message = u"stale";
        EXPECT_EQ(ExtractServiceMessage(c.body, message), c.found) << c.body;
        EXPECT_EQ(message, c.message) << c.body;
    }
}

TEST(Https, NoHostSendsNothing)
{
    HttpsPostRequest request;
    request.path = u"/time";
    request.fields = {{u"time", u"1"}};
    HttpsPostAnswer answer;
    EXPECT_FALSE(PostHttpsForm(request, answer));
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.error, "no host is set");
}

TEST(Https, HostsAndPathsThatCouldRedirectTheRequestAreRefused)
{
    const struct
    {
        const char16_t* host;
        const char16_t* path;
    } cases[] = {
        {u"evil.test@127.0.0.1", u"/"}, {u"127.0.0.1/x", u"/"}, {u"127.0.0.1:99", u"/"}, {u"a b", u"/"},
        {u"127.0.0.1", u"x"},          {u"127.0.0.1", u"/a b"}, {u"127.0.0.1", u""},      {u"[::1", u"/"},
    };
    for (const auto& c : cases)
    {
        HttpsPostRequest request;
        request.host = c.host;
        request.path = c.path;
        HttpsPostAnswer answer;
        EXPECT_FALSE(PostHttpsForm(request, answer));
        EXPECT_EQ(answer.status, 0);
        EXPECT_FALSE(answer.error.empty());
    }
}

TEST(Https, RefusedConnectionFailsCleanly)
{
    HttpsPostRequest request;
    request.host = u"127.0.0.1";
    request.path = u"/report";
    request.port = ClosedPort();
    request.shortTimeouts = true;
    request.fields = {{u"authtoken", u"SECRET-123"}};
    HttpsPostAnswer answer;
    EXPECT_FALSE(PostHttpsForm(request, answer));
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.error.empty());
    // The error text may end up in a log, so it must not repeat field values.
    EXPECT_EQ(answer.error.find("SECRET"), std::string::npos);
}

TEST(Https, SilentServerEndsByTheTimeOut)
{
    CSilentServer server;
    ASSERT_NE(server.Port(), 0);
    HttpsPostRequest request;
    request.host = u"127.0.0.1";
    request.path = u"/time";
    request.port = server.Port();
    request.shortTimeouts = true;
    HttpsPostAnswer answer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PostHttpsForm(request, answer));
    // Not a speed goal: the post must end by its own time-out instead of waiting for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(answer.error.empty());
}

namespace
{
// Carries no authority file, so the test server's certificate is refused until a test adds one.
HttpsPostRequest LocalRequest(uint16_t port)
{
    HttpsPostRequest request;
    request.host = u"127.0.0.1";
    request.path = u"/report/";
    request.port = port;
    request.shortTimeouts = true;
    request.fields = {{u"authtoken", u"123"}, {u"gameversion", u"1.0.3.19"}};
    return request;
}
}

// The refusal must come during the handshake, before the form is written; an empty Received shows
// that the token never left.
TEST(Https, ACertificateThatIsNotTrustedIsRefused)
{
    CLocalTlsServer server;
    ASSERT_NE(server.Port(), 0);
    HttpsPostAnswer answer;
    EXPECT_FALSE(PostHttpsForm(LocalRequest(server.Port()), answer));
    EXPECT_EQ(answer.status, 0);
    EXPECT_FALSE(answer.error.empty());
    EXPECT_EQ(server.Received(), "") << "nothing may be sent over a connection that is not trusted";
}

TEST(Https, TrustedServerGetsTheFormAndItsAnswerComesBack)
{
    CLocalTlsServer server;
    ASSERT_NE(server.Port(), 0);
    HttpsPostRequest request = LocalRequest(server.Port());
    request.extraAuthorityFile = server.AuthorityFile();
    HttpsPostAnswer answer;
    ASSERT_TRUE(PostHttpsForm(request, answer)) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.error.empty());
    std::u16string message;
    ASSERT_TRUE(ExtractServiceMessage(answer.body, message));
    EXPECT_EQ(message, u"4321");

    const std::string& sent = server.Received();
    EXPECT_EQ(sent.rfind("POST /report/ HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_NE(sent.find("User-Agent: BrevalinGames/1.0\r\n"), std::string::npos);
    // The body starts after the blank line that ends the headers, hence the 4 characters skipped.
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), "authtoken=123&gameversion=1.0.3.19");
}

TEST(Https, EncodedFormTextKeepsEveryValueInsideItsField)
{
    const struct
    {
        std::u16string text;
        std::string encoded;
    } cases[] = {
        {u"", ""},
        {u"Az09-._~", "Az09-._~"},
        {u"a&b=c", "a%26b%3Dc"},
        {u"eJz+/w==", "eJz%2B%2Fw%3D%3D"},
        {u"two words\r\n", "two%20words%0D%0A"},
        {u"Ålda 𝄞", "%C3%85lda%20%F0%9D%84%9E"},
        {u"%", "%25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UrlEncodeFormText(c.text), c.encoded);
    EXPECT_EQ(BuildEncodedFormBody({{u"name", u"Fox & Crow"}, {u"a=b", u"+"}, {u"", u""}}),
              "name=Fox%20%26%20Crow&a%3Db=%2B&=");
}

TEST(Https, ServicePostSendsTheEncodedPairsAndAnswersTheBody)
{
    CLocalTlsServer server;
    ASSERT_NE(server.Port(), 0);
    // The authority file is a setting for the whole process. It is cleared right after the post,
    // before the checks, so later posts do not accept this server's certificate.
    SetHttpPostAuthorityFile(server.AuthorityFile());
    const HttpFormField pairs[] = {{u"name", u"Fox & Crow"}, {u"screenshot", u"/9j+"}};
    // Old text shows that a successful post clears the failure.
    std::string failure = "stale";
    const std::string answer = PostServiceForm(true, u"127.0.0.1", u"/info", server.Port(), 2, pairs, &failure);
    SetHttpPostAuthorityFile(u"");
    EXPECT_EQ(answer, R"({"message":"4321","href":"/r/4321"})");
    EXPECT_EQ(failure, "");
    const std::string& sent = server.Received();
    EXPECT_EQ(sent.rfind("POST /info HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), "name=Fox%20%26%20Crow&screenshot=%2F9j%2B");

    // Without a host nothing leaves, and the reason comes back.
    EXPECT_EQ(PostServiceForm(true, u"", u"/info", 443, 2, pairs, &failure), "");
    EXPECT_EQ(failure, "no host is set");
}

TEST(Https, PersonaNameIsUnknownWithoutTheClient)
{
    // Shut down first so the result does not depend on earlier tests; the final shutdown leaves no
    // client running for later ones.
    SteamClientShutdown();
    EXPECT_EQ(GetPersonaName(), u"Unknown");
    SteamClientSettings settings;
    settings.personaName = "Ålda";
    ASSERT_TRUE(SteamClientInit(settings));
    EXPECT_EQ(GetPersonaName(), u"Ålda");
    SteamClientShutdown();
    EXPECT_EQ(GetPersonaName(), u"Unknown");
}
