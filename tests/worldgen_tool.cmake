# The worldgen tool as people run it. Arguments: -DTOOL=<program> -DWORK=<scratch folder> and
# -DMODE=golden or -DMODE=error; golden also takes -DGOLDEN=<file holding a SHA-256>.
#
# golden: two processes with one seed write the same bytes, whose SHA-256 is the fixture's (the
#         sample recipe and tile groups under this toolchain; change the fixture only on purpose);
#         another seed writes another map; the printed map shows rooms on impassable ground, the sea
#         (if any, deep or shallow) between.
# error:  a recipe that cannot run (here: none in the data folder) ends with status 1.
file(MAKE_DIRECTORY "${WORK}")

function(generate seed out)
  execute_process(COMMAND "${TOOL}" -seed ${seed} -out "${out}" RESULT_VARIABLE status OUTPUT_VARIABLE map
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "worldgen -seed ${seed} ended with ${status}: ${errors}")
  endif()
  if(NOT map MATCHES "\n#+[-~]*\\.+[-~]*#" OR map MATCHES "\\?")
    message(FATAL_ERROR "worldgen -seed ${seed} printed no map of rooms on impassable ground along the sea")
  endif()
endfunction()

if(MODE STREQUAL "golden")
  generate(12345 "${WORK}/first.txt")
  generate(12345 "${WORK}/second.txt")
  generate(54321 "${WORK}/other.txt")
  file(SHA256 "${WORK}/first.txt" first)
  file(SHA256 "${WORK}/second.txt" second)
  file(SHA256 "${WORK}/other.txt" other)
  file(STRINGS "${GOLDEN}" golden LIMIT_COUNT 1)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "one seed gave two maps: ${first} and ${second}")
  endif()
  if(NOT first STREQUAL golden)
    message(FATAL_ERROR "seed 12345 gave ${first}; the fixture holds ${golden}")
  endif()
  if(first STREQUAL other)
    message(FATAL_ERROR "seeds 12345 and 54321 gave the same map")
  endif()
elseif(MODE STREQUAL "error")
  execute_process(COMMAND "${TOOL}" -seed 1 -recipe scripts/no_such_recipe.lua RESULT_VARIABLE status
                  OUTPUT_VARIABLE map ERROR_VARIABLE errors)
  if(NOT status EQUAL 1 OR NOT errors MATCHES "the recipe failed")
    message(FATAL_ERROR "a missing recipe ended with ${status}: ${errors}")
  endif()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
