// Time of inspect_kdimg on a gzip-compressed 64 MiB whole-device image, against the least
// work the same result needs, in two forms: the two-thread floor (the file read and inflated
// with zlib on one thread, block after block, while a second thread hashes the partition
// bytes of each finished block with OpenSSL) and the serial baseline (read, inflate in one
// go into a buffer of the known size, then hash). The three run in every round, in an order
// that rotates, so machine load hits them alike; a round gives the ratio of inspect_kdimg to
// each, the figures are the medians of the rounds, and the program fails (exit status 1) when
// the median ratio to the two-thread floor is above 1.1.
//
// The image is made at run time by the test image builder: 16 partitions covering it, their
// content of mixed compressibility (about half random bytes, half runs) from a fixed seed.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include "firmware/tools/kdimg_reader.hpp"
#include "kdimg_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;

constexpr std::size_t IMAGE_SIZE = 64u << 20;
constexpr std::size_t PARTITIONS = 16;
constexpr std::size_t BLOCK = 1u << 20;
constexpr int ROUNDS = 7;
constexpr double MAX_RATIO = 1.1;

struct Range {
    std::size_t offset;
    std::size_t size;
};

struct BenchImage {
    fs::path path;
    std::vector<Range> ranges;

    BenchImage() {
        path = fs::temp_directory_path() / ("bench-kdimg-inspect-" + std::to_string(::getpid()) + ".kdimg.gz");
        const std::size_t content_start = kb::HEADER_SIZE + kb::ROW_SIZE * PARTITIONS;
        const std::string content = kb::mixed_content(IMAGE_SIZE - content_start, 20261218);
        kb::ImageSpec spec;
        const std::size_t piece = content.size() / PARTITIONS;
        for (std::size_t k = 0; k < PARTITIONS; ++k) {
            const std::size_t size = k + 1 == PARTITIONS ? content.size() - piece * k : piece;
            spec.partitions.push_back(kb::partition("part" + std::to_string(k), static_cast<std::uint32_t>(k << 22),
                                                    content.substr(piece * k, size)));
            ranges.push_back({content_start + piece * k, size});
        }
        const std::string image = kb::build_image(spec);
        if (image.size() != IMAGE_SIZE) throw std::logic_error("image size");
        kb::write_file(path, kb::gzip(image));
    }
    ~BenchImage() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

std::string digest_of(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The baseline: the same file read, inflated and its partitions hashed with nothing else.
std::vector<std::string> read_inflate_hash(const BenchImage& image) {
    const std::string compressed = kb::read_file(image.path);
    std::string payload(IMAGE_SIZE, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(payload.data());
    stream.avail_out = static_cast<uInt>(payload.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("inflate");
    std::vector<std::string> digests;
    for (const Range& r : image.ranges) {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_Digest(payload.data() + r.offset, r.size, digest, &length, EVP_sha256(), nullptr);
        digests.emplace_back(reinterpret_cast<const char*>(digest), length);
    }
    return digests;
}

// The two-thread floor: blocks inflated into the payload on this thread, each finished one
// hashed on a second thread, which is all the pipelined reader has to do.
std::vector<std::string> two_thread_floor(const BenchImage& image) {
    const std::string compressed = kb::read_file(image.path);
    std::string payload(IMAGE_SIZE, '\0');
    std::mutex mutex;
    std::condition_variable ready;
    std::size_t inflated = 0;  // guarded by mutex
    bool done = false;         // guarded by mutex
    std::vector<std::string> digests;
    std::thread hasher([&] {
        std::vector<EVP_MD_CTX*> contexts;
        for (std::size_t k = 0; k < image.ranges.size(); ++k) {
            contexts.push_back(EVP_MD_CTX_new());
            EVP_DigestInit_ex(contexts.back(), EVP_sha256(), nullptr);
        }
        std::size_t hashed = 0;
        for (;;) {
            std::size_t upto = 0;
            bool last = false;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return inflated > hashed || done; });
                upto = inflated;
                last = done;
            }
            for (std::size_t k = 0; k < image.ranges.size(); ++k) {
                const Range& r = image.ranges[k];
                const std::size_t from = std::max(r.offset, hashed);
                const std::size_t to = std::min(r.offset + r.size, upto);
                if (from < to) EVP_DigestUpdate(contexts[k], payload.data() + from, to - from);
            }
            hashed = upto;
            if (last && hashed == inflated) break;
        }
        for (EVP_MD_CTX* context : contexts) {
            digests.push_back(digest_of(context));
            EVP_MD_CTX_free(context);
        }
    });
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    std::size_t produced = 0;
    while (status == Z_OK && produced < IMAGE_SIZE) {
        stream.next_out = reinterpret_cast<Bytef*>(payload.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min(BLOCK, IMAGE_SIZE - produced));
        status = inflate(&stream, Z_NO_FLUSH);
        produced = static_cast<std::size_t>(reinterpret_cast<char*>(stream.next_out) - payload.data());
        {
            std::scoped_lock lock(mutex);
            inflated = produced;
        }
        ready.notify_one();
    }
    inflateEnd(&stream);
    {
        std::scoped_lock lock(mutex);
        done = true;
    }
    ready.notify_one();
    hasher.join();
    if (produced != IMAGE_SIZE) throw std::runtime_error("inflate");
    return digests;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    using Clock = std::chrono::steady_clock;
    const BenchImage image;
    std::vector<double> inspect_ms, floor_ms, serial_ms, floor_ratio, serial_ratio;
    for (int round = 0; round < ROUNDS; ++round) {
        double times[3] = {};
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (round + turn) % 3;
            const auto start = Clock::now();
            if (which == 0) {
                const quillmont::KdimgInfo info = quillmont::inspect_kdimg(image.path);
                if (info.all_partition_hashes_ok() != true || info.partitions.size() != PARTITIONS) {
                    std::fprintf(stderr, "the image did not read back\n");
                    return 2;
                }
            } else {
                const auto digests = which == 1 ? two_thread_floor(image) : read_inflate_hash(image);
                if (digests.size() != PARTITIONS) return 2;
            }
            times[which] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        inspect_ms.push_back(times[0]);
        floor_ms.push_back(times[1]);
        serial_ms.push_back(times[2]);
        floor_ratio.push_back(times[0] / times[1]);
        serial_ratio.push_back(times[0] / times[2]);
    }
    const double ratio = median(floor_ratio);
    std::printf("inspect_kdimg, 64 MiB gzip image, median of %d rounds:\n", ROUNDS);
    std::printf("  inspect_kdimg        %8.1f ms\n", median(inspect_ms));
    std::printf("  two-thread floor     %8.1f ms   ratio %.3f (goal <= %.2f)%s\n", median(floor_ms), ratio, MAX_RATIO,
                ratio > MAX_RATIO ? "  FAILED" : "");
    std::printf("  serial baseline      %8.1f ms   ratio %.3f\n", median(serial_ms), median(serial_ratio));
    return ratio > MAX_RATIO ? 1 : 0;
}
