# Compiles SOURCE with -DCASE_<CASE> (syntax only) and checks the outcome: CASE OK must
# compile; any other case must fail with the log template's own message, so that a broken
# command line cannot pass for the expected failure.
execute_process(
  COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${INCLUDE} -DCASE_${CASE} ${SOURCE}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(CASE STREQUAL "OK")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the correct templates did not compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "a template with arguments that do not fit compiled (${CASE})")
elseif(NOT output MATCHES "differ in number")
  message(FATAL_ERROR "failed for another reason than the template check:\n${output}")
endif()
