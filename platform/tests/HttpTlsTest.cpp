// The web client's https transfers check the server's certificate: a server on 127.0.0.1 with a
// certificate nobody vouches for is refused before any request reaches it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlatformHttp.h"
#include "platform/tests/support/LoopbackListener.h"

namespace quillfen::platform {
namespace {

// A one-page https server with a freshly made self-signed certificate for 127.0.0.1. It counts
// the handshakes that completed and the requests it answered.
class SelfSignedServer {
public:
    SelfSignedServer() {
        mKey = EVP_EC_gen("P-256");
        mCertificate = X509_new();
        X509_set_version(mCertificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(mCertificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(mCertificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(mCertificate), 3600);
        X509_set_pubkey(mCertificate, mKey);
        X509_NAME* name = X509_get_subject_name(mCertificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(mCertificate, name);
        X509_sign(mCertificate, mKey, EVP_sha256());
        mContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(mContext, mCertificate);
        SSL_CTX_use_PrivateKey(mContext, mKey);

        mListener = LmListenOnLoopback(mPort, 4);
        mThread = std::thread([this] { Serve(); });
    }
    ~SelfSignedServer() {
        mStop = true;
        mThread.join();
        ::close(mListener);
        SSL_CTX_free(mContext);
        X509_free(mCertificate);
        EVP_PKEY_free(mKey);
    }
    bool Ready() const { return mKey && mCertificate && mContext && mPort != 0; }
    uint16_t Port() const { return mPort; }
    std::string URL() const { return "https://127.0.0.1:" + std::to_string(mPort) + "/page"; }
    int Handshakes() const { return mHandshakes.load(); }
    int Answered() const { return mAnswered.load(); }
    int Connections() const { return mConnections.load(); }

private:
    void Serve() {
        while (!mStop) {
            pollfd p{mListener, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int client = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            SSL* ssl = SSL_new(mContext);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) {
                ++mHandshakes;
                std::string request;
                char buffer[1024];
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0) break;
                    request.append(buffer, static_cast<size_t>(n));
                }
                if (request.find("\r\n\r\n") != std::string::npos) {
                    static const char kAnswer[] =
                        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
                    SSL_write(ssl, kAnswer, sizeof kAnswer - 1);
                    ++mAnswered;
                }
                SSL_shutdown(ssl);
            }
            ERR_clear_error();
            SSL_free(ssl);
            ::close(client);
            // Counted last: a test that sees the connection counted sees its outcome too.
            ++mConnections;
        }
    }

    EVP_PKEY* mKey = nullptr;
    X509* mCertificate = nullptr;
    SSL_CTX* mContext = nullptr;
    int mListener = -1;
    uint16_t mPort = 0;
    std::atomic<bool> mStop{false};
    std::atomic<int> mHandshakes{0};
    std::atomic<int> mAnswered{0};
    std::atomic<int> mConnections{0};
    std::thread mThread;
};

// A client that trusts anything, to show the server itself works.
std::string FetchWithoutChecks(uint16_t port) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::string reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, s);
        if (SSL_connect(ssl) == 1) {
            static const char kRequest[] = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            SSL_write(ssl, kRequest, sizeof kRequest - 1);
            char buffer[1024];
            for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;)
                reply.append(buffer, static_cast<size_t>(n));
        }
        SSL_free(ssl);
    }
    ::close(s);
    SSL_CTX_free(context);
    return reply;
}

TEST(HttpTls, AnUnvouchedCertificateIsRefusedBeforeAnyRequest) {
    SelfSignedServer server;
    ASSERT_TRUE(server.Ready());
    // The server answers a client that checks nothing...
    const std::string reply = FetchWithoutChecks(server.Port());
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_EQ(server.Answered(), 1);

    // ...but the program's client refuses it: no body, and no request ever sent.
    std::vector<char> body;
    EXPECT_FALSE(HttpGet(server.URL(), body));
    EXPECT_TRUE(body.empty());
    HttpInputStream stream;
    EXPECT_FALSE(stream.Open(server.URL()));
    // Each refused connection has been seen through by the server before it is judged.
    for (int i = 0; i < 1000 && server.Connections() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_EQ(server.Handshakes(), 1);
    EXPECT_EQ(server.Answered(), 1);
}

}  // namespace
}  // namespace quillfen::platform
