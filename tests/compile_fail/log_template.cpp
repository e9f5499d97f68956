// Compiled, not run, by the LogTemplate.* tests: with CASE_TOO_MANY or CASE_TOO_FEW this file
// must not compile, because a log template's conversions and its arguments differ in number;
// without either it must compile.

#include "foundation/logger.hpp"

void log_lines(quillmont::Logger& logger) {
    logger.info("miner offline: %s", "10.0.0.5");
    logger.warning(quillmont::Category{"warning"}, "fan %d%% at %.1f C", 60, 71.5);
    logger.info("a %s template without arguments is written as it is");
#if defined(CASE_TOO_MANY)
    logger.info("miner offline: %s", "10.0.0.5", 4028);
#elif defined(CASE_TOO_FEW)
    logger.error(quillmont::Category{"error"}, "balanced chip %s to %s MHz", 3);
#endif
}
