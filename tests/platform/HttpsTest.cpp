#include "platform/Https.h"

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
    CSilentServer server;
    return server.Port(); // closed again when the server goes
}
}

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
// A TLS server on 127.0.0.1 with a certificate of its own making, for one request: it keeps what
// it was sent and answers as the services do.
class CLocalTlsServer
{
public:
    CLocalTlsServer()
    {
        m_Key = EVP_EC_gen("P-256");
        m_Certificate = X509_new();
        X509_set_version(m_Certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_Certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(m_Certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(m_Certificate), 3600);
        X509_NAME* name = X509_get_subject_name(m_Certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(m_Certificate, name);
        X509_set_pubkey(m_Certificate, m_Key);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, m_Certificate, m_Certificate, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}})
            if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value))
            {
                X509_add_ext(m_Certificate, extension, -1);
                X509_EXTENSION_free(extension);
            }
        X509_sign(m_Certificate, m_Key, EVP_sha256());

        m_AuthorityFile = std::filesystem::path(std::getenv("HOME")) / "LocalAuthority.pem";
        if (FILE* file = std::fopen(m_AuthorityFile.c_str(), "w"))
        {
            PEM_write_X509(file, m_Certificate);
            std::fclose(file);
        }
        m_Context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_Context, m_Certificate);
        SSL_CTX_use_PrivateKey(m_Context, m_Key);

        m_Socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(m_Socket, 4) == 0)
        {
            socklen_t length = sizeof(address);
            getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length);
            m_Port = ntohs(address.sin_port);
        }
        m_Thread = std::thread([this] { ServeOne(); });
    }
    ~CLocalTlsServer()
    {
        shutdown(m_Socket, SHUT_RDWR); // ends an accept that got no client
        m_Thread.join();
        close(m_Socket);
        SSL_CTX_free(m_Context);
        X509_free(m_Certificate);
        EVP_PKEY_free(m_Key);
    }
    uint16_t Port() const { return m_Port; }
    std::u16string AuthorityFile() const { return m_AuthorityFile.u16string(); }
    /// What the client sent; read after the post has returned.
    const std::string& Received() const { return m_Received; }

private:
    void ServeOne()
    {
        const int client = accept(m_Socket, nullptr, nullptr);
        if (client < 0)
            return;
        SSL* ssl = SSL_new(m_Context);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1)
        {
            char buffer[4096];
            for (;;)
            {
                const size_t headerEnd = m_Received.find("\r\n\r\n");
                if (headerEnd != std::string::npos)
                {
                    const size_t at = m_Received.find("Content-Length: ");
                    const size_t length = at == std::string::npos ? 0 : std::strtoul(m_Received.c_str() + at + 16, nullptr, 10);
                    if (m_Received.size() >= headerEnd + 4 + length)
                        break;
                }
                const int count = SSL_read(ssl, buffer, sizeof(buffer));
                if (count <= 0)
                    break;
                m_Received.append(buffer, static_cast<size_t>(count));
            }
            const std::string body = R"({"message":"4321","href":"/r/4321"})";
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(client);
        ERR_clear_error();
    }

    EVP_PKEY* m_Key = nullptr;
    X509* m_Certificate = nullptr;
    SSL_CTX* m_Context = nullptr;
    std::filesystem::path m_AuthorityFile;
    int m_Socket = -1;
    uint16_t m_Port = 0;
    std::string m_Received;
    std::thread m_Thread;
};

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
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), "authtoken=123&gameversion=1.0.3.19");
}
