# cmake -DPROGRAM=<path> -DEXPECT=<regex;regex;...> -P CheckOutput.cmake
# Runs PROGRAM; fails unless it exits with 0 and its standard output matches every regex.
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${status}\n${out}${err}")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "output of ${PROGRAM} does not match '${pattern}':\n${out}${err}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: exit 0, output as expected")
