// The layer for systems without a data-protection service: AES-256-GCM under a random
// key that only the user can read, kept outside the program folder so that copying the
// program (or its config folder) never carries the key along with the secrets.
#include "platform/data_protection.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/file_system.hpp"

namespace quillmont::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = 32;
// The nonce and the tag are stored with each value, so changing either size makes values already
// stored unreadable.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyFolder = "quillmont";
constexpr const char* kKeyFileName = "secret-store.key";

// Takes the error number as an argument so that a caller can pass one saved before its cleanup
// overwrote errno.
[[noreturn]] void os_fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

// Key bytes, wiped when they go out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    // Declaring the copy suppresses the implicit move, so a key handed on is copied and each
    // object wipes its own bytes.
    Key(const Key& other) : bytes(other.bytes) {}
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// Throws rather than returning null, so callers use the context unchecked.
CipherContext new_context() {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

// A key file that is no regular file (a FIFO would block the read, a device would give
// bytes that were never a key) is refused with platform::RefusedFileError and never moved:
// the user put it there. One of the wrong size is damaged, and recovered from.
std::optional<Key> read_key(const fs::path& file) {
    const std::optional<FileDescriptor> opened = [&] {
        try {
            // The largest possible limit, so that a file that is too long is judged by the loop
            // below and reported as damaged.
            return open_regular_file(file, std::numeric_limits<std::uintmax_t>::max());
        } catch (const fs::filesystem_error& error) {
            os_fail(error.code().value(), "could not read the secret key " + file.string());
        }
    }();
    // Empty means only that the file is missing; protect then makes a key, while unprotect fails.
    if (!opened) return std::nullopt;
    const FileDescriptor& fd = *opened;
    Key key;
    std::size_t filled = 0;
    // Takes one byte past the key to tell a file that is too long from a good one: with 33 bytes,
    // 32 fill the key, the next read lands here and filled becomes 33, which is damaged. With
    // exactly 32 the next read returns 0 and the key is good.
    unsigned char extra = 0;
    for (;;) {
        unsigned char* target = filled < kKeySize ? key.bytes.data() + filled : &extra;
        const std::size_t room = filled < kKeySize ? kKeySize - filled : 1;
        const ssize_t n = ::read(fd.get(), target, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_fail(errno, "could not read the secret key " + file.string());
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
        if (filled > kKeySize) break;
    }
    // Short files end here too, an empty one included (filled is 0).
    if (filled != kKeySize) throw DamagedKeyError("the secret key " + file.string() + " is damaged", file);
    return key;
}

// Creates `folder` and any missing parent readable by the user only.
void make_private_folder(const fs::path& folder) {
    if (folder.empty()) return;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        // An existing folder is accepted with the permissions it has; only folders made here get
        // 0700.
        if (!S_ISDIR(st.st_mode)) os_fail(ENOTDIR, "could not create the folder " + folder.string());
        return;
    }
    if (errno != ENOENT) os_fail(errno, "could not create the folder " + folder.string());
    // Parents come first: without ~/.config, the call for ~/.config/quillmont makes ~/.config and
    // then its own folder. The comparison ends the recursion at the root, which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder) make_private_folder(folder.parent_path());
    // EEXIST is no failure: another process may have made the folder since the stat above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        os_fail(errno, "could not create the folder " + folder.string());
}

// A new random key, published with link() so that two writers racing for the first key
// agree on one: the loser reads the winner's key instead of replacing it.
Key create_key(const fs::path& file) {
    const fs::path folder = file.parent_path();
    make_private_folder(folder);
    Key key;
    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1)
        throw std::runtime_error("could not make a random secret key");

    const fs::path temp = temporary_path(file);
    {
        // O_EXCL makes the open fail when the name is already taken, so no other file is ever
        // overwritten with key bytes.
        FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.is_open()) os_fail(errno, "could not write the secret key " + file.string());
        try {
            // The umask can take bits away from the mode given to open; this sets exactly 0600.
            if (::fchmod(fd.get(), 0600) != 0) os_fail(errno, "could not write the secret key " + file.string());
            write_all(fd, std::string_view(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()));
            // The bytes must be on disk before the key gets its final name; otherwise a crash
            // could leave an empty or cut key there, and values encrypted under it would be lost.
            if (::fsync(fd.get()) != 0) os_fail(errno, "could not write the secret key " + file.string());
            if (fd.close() != 0) os_fail(errno, "could not write the secret key " + file.string());
        } catch (const std::system_error& error) {
            ::unlink(temp.c_str());
            // The code is held in the exception, so the unlink before this cannot disturb it.
            os_fail(error.code().value(), "could not write the secret key " + file.string());
        } catch (...) {
            ::unlink(temp.c_str());
            throw;
        }
    }
    // Unlike rename, link fails with EEXIST when the name is taken, so a key already in use is
    // never replaced.
    const int linked = ::link(temp.c_str(), file.c_str());
    // Saved first, because the unlink below may change errno.
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_error != EEXIST) os_fail(link_error, "could not write the secret key " + file.string());
        if (auto existing = read_key(file)) return *existing;
        // The other writer's key was there for link but gone when read.
        os_fail(ENOENT, "could not read the secret key " + file.string());
    }
    // Makes the new name durable as well, before anything is encrypted under the key.
    sync_folder(folder);
    return key;
}

[[noreturn]] void crypto_fail(const char* what) { throw std::runtime_error(what); }

// A protected value is the nonce, the ciphertext and the tag in one string. The key is read from
// its file on each call and wiped afterwards, so the object holds nothing but the path.
class UserKeyProtection final : public DataProtection {
public:
    explicit UserKeyProtection(fs::path key_file) : key_file_(std::move(key_file)) {}

    std::string_view scheme() const override { return USER_KEY_SCHEME; }
    fs::path key_file() const override { return key_file_; }

    std::string protect(std::string_view plaintext) const override {
        // OpenSSL takes lengths as int, so the casts below rely on this bound.
        if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kTagSize) crypto_fail("secret too long");
        require_key_file();
        // Writers killed while making a key leave their temporaries in the key's folder.
        remove_orphaned_temporaries(key_file_);
        // A damaged key throws out of here and is not replaced: only a missing file leads to
        // create_key, since a new key could not open the values stored under the old one.
        std::optional<Key> key = read_key(key_file_);
        if (!key) key.emplace(create_key(key_file_));

        // A 10-byte secret gives 38 bytes: nonce at 0, ciphertext at 12, tag at 22.
        std::string out(kNonceSize + plaintext.size() + kTagSize, '\0');
        auto* bytes = reinterpret_cast<unsigned char*>(out.data());
        // Must be fresh for every value: repeating a nonce under one key breaks both the secrecy
        // and the authentication of GCM.
        if (RAND_bytes(bytes, static_cast<int>(kNonceSize)) != 1) crypto_fail("could not make a random nonce");
        const CipherContext ctx = new_context();
        int length = 0;
        // The cipher is set first, without key or nonce, because the nonce length has to be known
        // before the nonce is handed over.
        if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes.data(), bytes) != 1 ||
            !add_scheme_as_aad(ctx.get(), EVP_EncryptUpdate))
            crypto_fail("could not start encrypting the secret");
        // Stays 0 for an empty secret, whose result is just nonce and tag, 28 bytes.
        int body = 0;
        if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), bytes + kNonceSize, &body,
                                                    reinterpret_cast<const unsigned char*>(plaintext.data()),
                                                    static_cast<int>(plaintext.size())) != 1)
            crypto_fail("could not encrypt the secret");
        // GCM adds no padding, so the ciphertext is as long as the secret. The tag exists only
        // once the final call has run.
        if (EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceSize + body, &length) != 1 ||
            static_cast<std::size_t>(body + length) != plaintext.size() ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                bytes + kNonceSize + plaintext.size()) != 1)
            crypto_fail("could not encrypt the secret");
        return out;
    }

    std::string unprotect(std::string_view data) const override {
        // Also keeps the subtraction for body_size from wrapping around. Exactly 28 bytes is
        // valid: an empty secret.
        if (data.size() < kNonceSize + kTagSize) crypto_fail("protected value too short");
        require_key_file();
        const std::optional<Key> key = read_key(key_file_);
        if (!key) crypto_fail("no secret key");
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const std::size_t body_size = data.size() - kNonceSize - kTagSize;
        if (body_size > static_cast<std::size_t>(INT_MAX)) crypto_fail("protected value too long");

        std::string out(body_size, '\0');
        auto* plain = reinterpret_cast<unsigned char*>(out.data());
        const CipherContext ctx = new_context();
        int body = 0, length = 0;
        std::array<unsigned char, kTagSize> tag{};
        // Copied because the control call takes a pointer to non-const.
        std::copy(bytes + kNonceSize + body_size, bytes + data.size(), tag.begin());
        if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key->bytes.data(), bytes) != 1 ||
            !add_scheme_as_aad(ctx.get(), EVP_DecryptUpdate))
            crypto_fail("could not start decrypting the secret");
        if (body_size > 0 &&
            EVP_DecryptUpdate(ctx.get(), plain, &body, bytes + kNonceSize, static_cast<int>(body_size)) != 1)
            crypto_fail("could not decrypt the secret");
        // The tag is checked by the final call; until it succeeds, the bytes in out are unverified
        // and must not be returned.
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), plain + body, &length) != 1) {
            // Wipes the unverified plaintext before the buffer is freed.
            OPENSSL_cleanse(out.data(), out.size());
            crypto_fail("the protected value was changed or belongs to another key");
        }
        return out;
    }

private:
    // The tag is authenticated with the value, so bytes moved under another scheme fail.
    template <typename Update>
    static bool add_scheme_as_aad(EVP_CIPHER_CTX* ctx, Update update) {
        // A null output marks the input as authenticated only, not encrypted. Both directions must
        // feed the same bytes, so changing USER_KEY_SCHEME makes older values fail the tag check.
        int ignored = 0;
        return update(ctx, nullptr, &ignored, reinterpret_cast<const unsigned char*>(USER_KEY_SCHEME.data()),
                      static_cast<int>(USER_KEY_SCHEME.size())) == 1;
    }

    // An empty path is accepted when the object is made and reported only here, on first use.
    void require_key_file() const {
        if (key_file_.empty()) crypto_fail("no place for the secret key: the user has no home folder");
    }

    fs::path key_file_;
};

// HOME wins when set and not empty; otherwise the password database entry of the real user id is
// used.
fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit; 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry gives 0 with a null result, hence both tests. pw_dir points into
    // buffer, and the returned path copies it.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0')
        return result->pw_dir;
    return {};
}

}  // namespace

fs::path default_user_key_path() {
    fs::path base;
    // The base folder must be absolute; a relative value is ignored, as the XDG rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const fs::path home = home_folder(); !home.empty()) {
        base = home / ".config";
    } else {
        return {};
    }
    return base / kKeyFolder / kKeyFileName;
}

// Lets read_key judge the file again just before the move: only DamagedKeyError leads to the
// rename, and any other error goes on to the caller.
std::optional<fs::path> set_aside_damaged_key(const fs::path& key_file) {
    try {
        (void)read_key(key_file);
        return std::nullopt;  // gone, or replaced by a good key meanwhile
    } catch (const DamagedKeyError&) {
    }
    fs::path aside = key_file;
    // Appends to the file name itself, giving "secret-store.key.damaged"; the / operator would add
    // a path component.
    aside += DAMAGED_KEY_SUFFIX;
    if (::rename(key_file.c_str(), aside.c_str()) != 0) {
        // Someone else moved or removed the file since it was read.
        if (errno == ENOENT) return std::nullopt;
        os_fail(errno, "could not move the damaged secret key " + key_file.string());
    }
    return aside;
}

std::shared_ptr<const DataProtection> make_user_key_protection(fs::path key_file) {
    return std::make_shared<UserKeyProtection>(std::move(key_file));
}

std::shared_ptr<const DataProtection> user_data_protection() {
    return make_user_key_protection(default_user_key_path());
}

std::string host_name() {
    std::array<char, 256> buffer{};
    // One byte less than the buffer, so the last stays zero and the text is terminated even if a
    // long name is cut.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
    return std::string(buffer.data());
}

}  // namespace quillmont::platform
