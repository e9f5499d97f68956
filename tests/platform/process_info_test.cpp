/*
 * Checks the process's CPU time and memory figures by how they relate, not by fixed values.
 */
#include "platform/process_info.hpp"

#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmont::platform {
namespace {

TEST(ProcessInfo, CpuTimeCountsTheWorkOfEveryThread) {
    const double before = process_cpu_seconds();
    EXPECT_GE(before, 0.0);
    // Work on two other threads until the process has used a measurable amount of time.
    std::vector<double> sums(2, 0.0);
    std::vector<std::thread> workers;
    for (double& sum : sums)
        workers.emplace_back([&sum] {
            for (int i = 0; i < 20'000'000; ++i) sum += std::sqrt(static_cast<double>(i));
        });
    for (std::thread& t : workers) t.join();
    // Using the sums gives the loops a visible result, so the compiler cannot drop their work.
    EXPECT_GT(sums[0] + sums[1], 0.0);
    EXPECT_GT(process_cpu_seconds(), before + 0.005);
}

TEST(ProcessInfo, PeakMemoryIsAtLeastTheResidentMemory) {
    // Read before the peak, because memory growing between the two calls could otherwise push it
    // past an earlier peak.
    const std::uint64_t resident = resident_memory_bytes();
    EXPECT_GT(resident, 0u);
    EXPECT_GE(peak_resident_memory_bytes(), resident);
}

}  // namespace
}  // namespace quillmont::platform
