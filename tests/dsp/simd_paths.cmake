# Runs the renderer with the AVX2 code and with the baseline code and compares the outputs.
# Arguments: -DRENDER=program -DOUT=folder
execute_process(COMMAND ${RENDER} ${OUT}/simd_wide.bin RESULT_VARIABLE r1 OUTPUT_VARIABLE o1 ERROR_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TESSA_SIMD=baseline ${RENDER} ${OUT}/simd_baseline.bin
                RESULT_VARIABLE r2 OUTPUT_VARIABLE o2 ERROR_QUIET)
message(STATUS "first run: ${o1}second run: ${o2}")
if(NOT r1 EQUAL 0 OR NOT r2 EQUAL 0)
  message(FATAL_ERROR "the renderer failed (${r1}, ${r2})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/simd_wide.bin ${OUT}/simd_baseline.bin
                RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "the AVX2 and baseline code give different output")
endif()
