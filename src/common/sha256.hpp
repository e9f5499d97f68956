#pragma once
// Streaming SHA-256 over OpenSSL's EVP interface: feed the bytes in as many pieces as they
// arrive, then take the digest once. One object per digest, used by one thread at a time.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace quillmont {

class Sha256 {
public:
    static constexpr std::size_t DIGEST_SIZE = 32;
    using Digest = std::array<unsigned char, DIGEST_SIZE>;

    // Throws std::runtime_error when OpenSSL cannot start a digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far. The object is spent afterwards: a further
    // update or finish throws std::logic_error.
    Digest finish();
    // The same as 64 lower-case hex digits.
    std::string finish_hex();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
    bool finished_ = false;
};

// The digest of one piece of bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);
// The digest of a whole file, read in pieces of 1 MiB, so memory use does not grow with the
// file. A file that cannot be opened or read throws std::filesystem::filesystem_error.
std::string sha256_of_file(const std::filesystem::path& path);
// Raw bytes as lower-case hex digits, two per byte.
std::string hex_lower(std::span<const unsigned char> bytes);

}  // namespace quillmont
