/*
 * Computes SHA-256 digests through an OpenSSL context that each Sha256 object owns. Bytes go in
 * through update(), and finish() closes the digest once, after which finished_ turns further calls
 * away. The helpers for strings and files run that same sequence and end in finish_hex(), which
 * formats the raw digest through hex_lower().
 */
#include "common/sha256.hpp"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

namespace quillmont {

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("could not start a SHA-256 digest");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (finished_) throw std::logic_error("SHA-256 digest already finished");
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("could not update a SHA-256 digest");
}

Sha256::Digest Sha256::finish() {
    if (finished_) throw std::logic_error("SHA-256 digest already finished");
    // Set before the final call, so an object whose finish failed is spent as well.
    finished_ = true;
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != DIGEST_SIZE)
        throw std::runtime_error("could not finish a SHA-256 digest");
    return digest;
}

std::string Sha256::finish_hex() {
    const Digest digest = finish();
    return hex_lower(digest);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish_hex();
}

std::string sha256_of_file(const std::filesystem::path& path) {
    constexpr std::size_t PIECE = 1048576;
    const auto fail = [&](const char* what, int err) {
        throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("could not open file", errno != 0 ? errno : EIO);
    std::error_code ec;
    // On POSIX systems a directory can open for reading and fail only at the first read, so it is
    // turned away by name here.
    if (std::filesystem::is_directory(path, ec)) fail("could not read file", EISDIR);
    Sha256 digest;
    std::vector<char> buffer(PIECE);
    while (true) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.bad()) fail("could not read file", EIO);
        // The last, shorter read sets eofbit and failbit but not badbit, so its bytes still count.
        // The read after it yields 0 and ends the loop; an empty file gets there at once.
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n == 0) break;
        digest.update(std::string_view(buffer.data(), n));
    }
    return digest.finish_hex();
}

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char b : bytes) {
        // High half first: 0xAF gives 'a' (10), then 'f' (15).
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0F]);
    }
    return text;
}

}  // namespace quillmont
