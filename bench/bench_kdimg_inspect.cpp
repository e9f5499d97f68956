// Time of inspect_kdimg on a gzip-compressed 64 MiB whole-device image, against the least
// work the same result needs: reading the file, inflating it with zlib in one go into a
// buffer of the known size, and hashing the same partition bytes with OpenSSL. Both run in
// every iteration, one after the other in alternating order, so machine load hits them
// alike; the counters give both mean times and their ratio, and the run fails when the
// ratio is above 1.25.
//
// The image is made at run time by the test image builder: 16 partitions covering it, their
// content of mixed compressibility (about half random bytes, half runs) from a fixed seed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include "firmware_tools/kdimg_reader.hpp"
#include "kdimg_builder.hpp"

namespace {

namespace fs = std::filesystem;
namespace kb = kdimg_builder;

constexpr std::size_t IMAGE_SIZE = 64u << 20;
constexpr std::size_t PARTITIONS = 16;
constexpr double MAX_RATIO = 1.25;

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

void BM_InspectGzipImageAgainstBaseline(benchmark::State& state) {
    static const BenchImage image;
    using Clock = std::chrono::steady_clock;
    Clock::duration inspect_time{};
    Clock::duration baseline_time{};
    bool inspect_first = true;
    for (auto _ : state) {
        quillmont::KdimgInfo info;
        std::vector<std::string> digests;
        Clock::duration inspect{};
        Clock::duration baseline{};
        // Which runs first alternates, so neither always meets the other's freed memory.
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if ((turn == 0) == inspect_first) {
                info = quillmont::inspect_kdimg(image.path);
                inspect = Clock::now() - start;
            } else {
                digests = read_inflate_hash(image);
                baseline = Clock::now() - start;
            }
        }
        inspect_first = !inspect_first;
        benchmark::DoNotOptimize(info);
        benchmark::DoNotOptimize(digests);
        if (info.all_partition_hashes_ok() != true || digests.size() != info.partitions.size()) {
            state.SkipWithError("the image did not read back");
            return;
        }
        inspect_time += inspect;
        baseline_time += baseline;
        state.SetIterationTime(std::chrono::duration<double>(inspect).count());
    }
    const double iterations = static_cast<double>(state.iterations());
    const double inspect_ms = std::chrono::duration<double, std::milli>(inspect_time).count() / iterations;
    const double baseline_ms = std::chrono::duration<double, std::milli>(baseline_time).count() / iterations;
    state.counters["inspect_ms"] = inspect_ms;
    state.counters["baseline_ms"] = baseline_ms;
    state.counters["ratio"] = inspect_ms / baseline_ms;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(IMAGE_SIZE));
    if (inspect_ms / baseline_ms > MAX_RATIO) state.SkipWithError("inspect_kdimg is more than 1.25 times the baseline");
}

}  // namespace

BENCHMARK(BM_InspectGzipImageAgainstBaseline)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
