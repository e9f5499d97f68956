/*
 * Builds X.509 certificates in memory with OpenSSL, using P-256 keys and SHA-256 signatures. The
 * authority's constructor makes a key and a self-signed certificate and keeps both, with the PEM
 * text ready for callers. Issuing a server identity makes another key and certificate and signs it
 * with the kept key. Signing comes last in both paths, because the signature covers the names and
 * extensions set before it. A step that fails its check throws std::runtime_error naming that
 * step.
 */
#include "support/test_certificates.hpp"

#include <atomic>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "support/test_paths.hpp"

namespace quillmont::test {
namespace {

// These deleters let a throwing check unwind without leaking the OpenSSL objects already made.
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

// The value "hash" is computed from the public key of `cert`, and "keyid:always" copies the
// subject key identifier of `issuer`, so both must be in place before this runs.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so `ext` is freed here whether or not it was added, and only
    // then may the check throw.
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(added == 1, "adding an extension");
}

Cert make_certificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate allocation");
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starts an hour in the past, so a clock slightly behind still finds the certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    // This points into the certificate, which keeps ownership, so it must not be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
          "subject name");
    // Still without issuer, extensions and signature, which the caller adds.
    return cert;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied before the caller frees the
    // BIO.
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
    // With no cipher given, the key is written unencrypted and needs no passphrase to load.
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bio_text(bio.get());
}

long next_serial() {
    // Atomic, so certificates made on several threads get different serials; the first is 1001.
    static std::atomic<long> serial{1000};
    return ++serial;
}

}  // namespace

struct TestCertificateAuthority::Keys {
    Key key;
    Cert cert;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : keys_(std::make_unique<Keys>()) {
    keys_->key = make_key();
    keys_->cert = make_certificate(keys_->key.get(), common_name, next_serial());
    X509* cert = keys_->cert.get();
    check(X509_set_issuer_name(cert, X509_get_subject_name(cert)) == 1, "issuer name");
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    // X509_sign returns the signature's size on success, hence a test for more than 0, not for 1.
    check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "signing the authority");
    certificate_pem_ = certificate_text(cert);
}

// Defined here because unique_ptr needs the complete Keys type to destroy it.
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

}  // namespace quillmont::test
