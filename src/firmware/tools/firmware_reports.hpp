#pragma once
// Plain-text reports of the firmware image tools for people: one inspected image, a
// comparison, and a flash-risk rating followed by its comparison. Lines are joined by single
// line feeds with none after the last; fields are padded with blanks and never cut.
// Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/tools/flash_risk.hpp"
#include "firmware/tools/kdimg_comparison.hpp"
#include "firmware/tools/kdimg_reader.hpp"

namespace quillmont {

std::string format_kdimg_report(const KdimgInfo& info);
std::string format_kdimg_comparison(const KdimgComparison& comparison);
std::string format_flash_risk_report(const FirmwareRiskReport& report);

// "1023 B", "1.50 KB", "1024.00 KB", ... up to "GB" (powers of 1024, two decimals).
std::string _format_bytes(std::int64_t size);
// "+0 B", "+100 B", "-1.50 KB".
std::string _format_signed_bytes(std::int64_t size);
std::string _ok(bool value);
// "SKIPPED" when absent, else "OK" or "FAIL".
std::string _hash_summary(std::optional<bool> value);

}  // namespace quillmont
