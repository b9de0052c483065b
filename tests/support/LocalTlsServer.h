/*
 * Runs a small HTTPS server on a thread of the test process. The constructor signs a certificate
 * with a fresh key, writes it out for the client to trust, takes a free loopback port and starts
 * the thread, which accepts one connection per prepared answer and stores the requests under a
 * lock. The destructor wakes a waiting accept and joins the thread before it frees what the thread
 * uses. The free functions build an answer and take a stored request apart.
 */
#pragma once
// A TLS server on 127.0.0.1 for the HTTPS post tests: a certificate of its own making, trusted
// only through the authority file it writes into $HOME, and the requests kept as they came.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

/// A service's answer carrying the text, as the maker's services write it.
inline std::string LocalServiceAnswer(const std::string& message)
{
    // The message goes in unescaped, so it must hold nothing that JSON or a path would need
    // escaped.
    return "{\"message\":\"" + message + "\",\"href\":\"/r/" + message + "\"}";
}

/// The body of a request as the server kept it.
inline std::string LocalRequestBody(const std::string& request)
{
    // Skips the four characters that end the head; a request cut off before them gives an empty
    // body.
    const size_t at = request.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : request.substr(at + 4);
}

/// The keys and values of a form body, percent-decoded, in order.
inline std::vector<std::pair<std::string, std::string>> SplitLocalForm(const std::string& body)
{
    const auto decode = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
        {
            // A percent sign without two characters after it is copied as it stands: %41b gives
            // Ab, while 50% stays 50%.
            if (text[i] == '%' && i + 2 < text.size())
            {
                out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
                i += 2;
            }
            else
                out += text[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> fields;
    if (body.empty())
        return fields;
    // The <= lets a trailing & yield a last empty field: a=1& gives a with 1, then an empty pair.
    // After the last field start is size + 1, which ends the loop.
    for (size_t start = 0; start <= body.size();)
    {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        // Split at the first = and before decoding, so an escaped separator stays in its value:
        // k=a%3Db gives k with a=b.
        const size_t equals = pair.find('=');
        fields.emplace_back(decode(pair.substr(0, equals)),
                            equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

/// Serves one request per answer, in order: keeps what it was sent and answers with the body.
class CLocalTlsServer
{
public:
    /// One request, answered as the services do with the text 4321.
    CLocalTlsServer() : CLocalTlsServer(std::vector<std::string>{LocalServiceAnswer("4321")}) {}
    explicit CLocalTlsServer(std::vector<std::string> answers) : m_Answers(std::move(answers))
    {
        m_Key = EVP_EC_gen("P-256");
        m_Certificate = X509_new();
        // X.509 counts versions from zero, so 2 means version 3, which extensions require.
        X509_set_version(m_Certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_Certificate), 1);
        // Valid from 60 seconds ago until 3600 seconds from now, so a test must be done with it
        // within the hour.
        X509_gmtime_adj(X509_getm_notBefore(m_Certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(m_Certificate), 3600);
        X509_NAME* name = X509_get_subject_name(m_Certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, so the certificate is its own authority and the
        // one PEM file completes the chain.
        X509_set_issuer_name(m_Certificate, name);
        X509_set_pubkey(m_Certificate, m_Key);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, m_Certificate, m_Certificate, nullptr, nullptr, 0);
        // Clients that check an IP address look for it in the alternative name; CA:TRUE lets the
        // certificate act as an authority.
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}})
            if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value))
            {
                X509_add_ext(m_Certificate, extension, -1);
                X509_EXTENSION_free(extension);
            }
        // Signing comes last because the signature covers the fields and extensions set above.
        X509_sign(m_Certificate, m_Key, EVP_sha256());

        // HOME must be set, and a later server overwrites the file of an earlier one.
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
        // The port stays zero, which asks the system for a free one; getsockname then tells which.
        // If bind or listen fails, Port() stays 0.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(m_Socket, 4) == 0)
        {
            socklen_t length = sizeof(address);
            getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length);
            m_Port = ntohs(address.sin_port);
        }
        // The socket already listens, so a client may connect before the thread reaches its first
        // accept.
        m_Thread = std::thread([this] {
            for (const std::string& answer : m_Answers)
                if (!ServeOne(answer))
                    break;
        });
    }
    ~CLocalTlsServer()
    {
        shutdown(m_Socket, SHUT_RDWR); // ends an accept that got no client
        // Joined before the releases below, since ServeOne uses the socket and the context until
        // it returns.
        m_Thread.join();
        close(m_Socket);
        SSL_CTX_free(m_Context);
        X509_free(m_Certificate);
        EVP_PKEY_free(m_Key);
    }
    uint16_t Port() const { return m_Port; }
    std::u16string AuthorityFile() const { return m_AuthorityFile.u16string(); }
    /// What the client sent first; read after the post has returned.
    std::string Received() const
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        return m_Requests.empty() ? std::string() : m_Requests.front();
    }
    /// Every request so far, whole (head and body), in order.
    std::vector<std::string> Requests() const
    {
        const std::lock_guard<std::mutex> lock(m_Lock);
        return m_Requests;
    }

private:
    /// False when the socket was shut down before a client came.
    bool ServeOne(const std::string& body)
    {
        const int client = accept(m_Socket, nullptr, nullptr);
        if (client < 0)
            return false;
        SSL* ssl = SSL_new(m_Context);
        SSL_set_fd(ssl, client);
        // A failed handshake still uses up its answer: nothing is stored, and the next client gets
        // the next answer.
        if (SSL_accept(ssl) == 1)
        {
            std::string received;
            char buffer[16384];
            for (;;)
            {
                // A request may come in several reads, so its end is looked for again after each.
                // A head end at 100 with a length of 20 needs 124 characters.
                const size_t headerEnd = received.find("\r\n\r\n");
                if (headerEnd != std::string::npos)
                {
                    // The header is matched in exactly this spelling, 16 characters with its
                    // space; without it the body counts as empty.
                    const size_t at = received.find("Content-Length: ");
                    const size_t length = at == std::string::npos ? 0 : std::strtoul(received.c_str() + at + 16, nullptr, 10);
                    if (received.size() >= headerEnd + 4 + length)
                        break;
                }
                const int count = SSL_read(ssl, buffer, sizeof(buffer));
                // A client that closes early ends the loop, and what came so far is still kept.
                if (count <= 0)
                    break;
                received.append(buffer, static_cast<size_t>(count));
            }
            {
                // Stored before the reply goes out, so the request is there once the client has
                // its answer.
                const std::lock_guard<std::mutex> lock(m_Lock);
                m_Requests.push_back(std::move(received));
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(client);
        // OpenSSL queues errors per thread, so leftovers could otherwise be taken for errors of
        // the next connection.
        ERR_clear_error();
        return true;
    }

    EVP_PKEY* m_Key = nullptr;
    X509* m_Certificate = nullptr;
    SSL_CTX* m_Context = nullptr;
    std::filesystem::path m_AuthorityFile;
    int m_Socket = -1;
    uint16_t m_Port = 0;
    std::vector<std::string> m_Answers;
    // Guards m_Requests, which the server thread fills while the test may read; mutable so the
    // const readers can lock it.
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Requests;
    std::thread m_Thread;
};
