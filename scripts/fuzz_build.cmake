# Configures the tree for the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and builds the given target. ./fuzz.sh builds them all with it; a
# test builds one in a build dir of its own, so a construct only GCC accepts fails the test suite
# rather than the next fuzzing session.
# Arguments: -DSOURCE=<tree> -DBINARY=<build dir> -DTARGET=<target> -DJOBS=<parallel jobs>
foreach(argument SOURCE BINARY TARGET JOBS)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "fuzz_build.cmake needs -D${argument}=...")
  endif()
endforeach()

execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G Ninja -DCMAKE_C_COMPILER=clang
                        -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLR_FUZZ=ON
                        -DGLR_BUILD_TESTS=OFF -DGLR_BUILD_BENCH=OFF
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring ${BINARY} with clang failed (${status})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY}" --target "${TARGET}" -j "${JOBS}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building ${TARGET} with clang failed (${status})")
endif()
