#include "support/https_server.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "common/numbers.hpp"
#include "common/text.hpp"
#include "support/test_paths.hpp"

namespace quillmont::test {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(added == 1, "adding an extension");
}

Cert make_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                     -1, 0) == 1,
          "subject name");
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_text(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bio_text(bio.get());
}

std::string key_text(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "key PEM");
    return bio_text(bio.get());
}

long next_serial() {
    static std::atomic<long> serial{1000};
    return ++serial;
}

}  // namespace

struct TestCertificateAuthority::Keys {
    Key key;
    Cert cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name)
    : keys_(std::make_unique<Keys>()) {
    keys_->key = make_key();
    keys_->cert = make_certificate(keys_->key.get(), common_name, next_serial());
    X509* cert = keys_->cert.get();
    check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer name");
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "signing the authority");
    certificate_pem_ = certificate_text(cert);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

void TestCertificateAuthority::write_certificate(const std::filesystem::path& path) const {
    write_text(path, certificate_pem_);
}

TlsIdentity TestCertificateAuthority::issue_server_identity() const {
    Key key = make_key();
    Cert cert = make_certificate(key.get(), "localhost", next_serial());
    X509* issuer = keys_->cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) == 1, "issuer name");
    add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "signing the server");
    return {certificate_text(cert.get()), key_text(key.get())};
}

std::optional<std::string> HttpsRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals_ascii(key, name)) return value;
    return std::nullopt;
}

struct HttpsServer::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{io};
    std::thread thread;
    unsigned short port = 0;

    mutable std::mutex mutex;
    int status = 204;                       // guarded by mutex
    Behaviour behaviour = Behaviour::Reply;  // guarded by mutex
    std::vector<HttpsRequest> requests;  // guarded by mutex
    std::size_t connections = 0;            // guarded by mutex

    asio::awaitable<void> hold_forever() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_at(asio::steady_timer::time_point::max());
        co_await timer.async_wait(asio::use_awaitable);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> session(asio::ip::tcp::socket socket) {
        Behaviour mode;
        {
            std::scoped_lock lock(mutex);
            ++connections;
            mode = behaviour;
        }
        try {
            asio::ssl::stream<asio::ip::tcp::socket> stream(std::move(socket), tls);
            if (mode == Behaviour::StallBeforeHandshake) co_await hold_forever();
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            std::string buffer;
            const std::size_t head_size = co_await asio::async_read_until(
                stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
            HttpsRequest request = parse_head(buffer.substr(0, head_size));
            std::size_t length = 0;
            if (auto value = request.header("Content-Length"))
                length = static_cast<std::size_t>(parse_integer(trim(*value)).value_or(0));
            while (buffer.size() < head_size + length) {
                char chunk[4096];
                const std::size_t n = co_await stream.async_read_some(asio::buffer(chunk), asio::use_awaitable);
                buffer.append(chunk, n);
            }
            request.body = buffer.substr(head_size, length);
            int reply_status;
            {
                std::scoped_lock lock(mutex);
                requests.push_back(request);
                reply_status = status;
            }
            if (mode == Behaviour::StallAfterRequest) co_await hold_forever();
            std::string reply = "HTTP/1.1 " + std::to_string(reply_status) + " Scripted\r\nConnection: close\r\n";
            if (reply_status >= 300 && reply_status < 400) reply += "Location: /moved\r\n";
            reply += reply_status == 204 ? "\r\n" : "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
            co_await asio::async_write(stream, asio::buffer(reply), asio::use_awaitable);
        } catch (const std::exception&) {
            // A client that gives up (time-out, refused certificate) ends its session here.
        }
    }

    static HttpsRequest parse_head(const std::string& head) {
        HttpsRequest request;
        const auto lines = split(head, "\r\n");
        const auto words = split(lines.at(0), " ");
        if (words.size() >= 2) {
            request.method = words[0];
            request.target = words[1];
        }
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(':');
            if (colon == std::string::npos) continue;
            request.headers.emplace_back(lines[i].substr(0, colon), trim(lines[i].substr(colon + 1)));
        }
        return request;
    }
};

HttpsServer::HttpsServer(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
    impl_->tls.use_certificate_chain(asio::buffer(identity.certificate_pem));
    impl_->tls.use_private_key(asio::buffer(identity.private_key_pem), asio::ssl::context::pem);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
    impl_->io.stop();
    impl_->thread.join();
}

unsigned short HttpsServer::port() const { return impl_->port; }

std::string HttpsServer::url(std::string_view target) const {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

void HttpsServer::set_status(int status) {
    std::scoped_lock lock(impl_->mutex);
    impl_->status = status;
}

void HttpsServer::set_behaviour(Behaviour behaviour) {
    std::scoped_lock lock(impl_->mutex);
    impl_->behaviour = behaviour;
}

std::vector<HttpsRequest> HttpsServer::requests() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpsServer::connections_accepted() const {
    std::scoped_lock lock(impl_->mutex);
    return impl_->connections;
}

}  // namespace quillmont::test
