#pragma once
// Certificates for loopback TLS servers in tests, made at run time: an authority of the
// test's own and server identities it signs.

#include <filesystem>
#include <memory>
#include <string>

namespace quillmont::test {

struct TlsIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
};

// A certificate authority of its own, valid for a day around now.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& common_name = "Quillmont Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const std::string& certificate_pem() const { return certificate_pem_; }
    void write_certificate(const std::filesystem::path& path) const;
    // A server certificate for IP 127.0.0.1 and DNS localhost, signed by this authority.
    TlsIdentity issue_server_identity() const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string certificate_pem_;
};

}  // namespace quillmont::test
