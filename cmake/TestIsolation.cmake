# Tests run side by side (ctest -j): each test gets a settings store of its
# own, so that no test sees another's setup key.
#  - natively the settings folder: XDG_CONFIG_HOME=<build>/settings/<test>
#    (a test that makes its own, as the plug-in fixture and the Python
#    tests do, keeps it);
#  - under Wine a prefix, <build>/wine-prefixes/<test>, with a wineserver of
#    its own; scripts/wine-run.sh copies it from the build's prefix on first
#    use and starts its server (scripts/wine-env.sh).

# ambrel_isolate_tests(): gives every test of the calling folder its own
# store. Called at the end of each CMakeLists.txt that adds tests.
function(ambrel_isolate_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(WIN32)
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        AMBREL_WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefixes/${test})
    else()
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/settings/${test})
    endif()
  endforeach()
endfunction()

# ambrel_sharded_gtest(NAME SHARDS [LABELS...]): a GoogleTest program as
# SHARDS ctest entries NAME_1 .. NAME_<SHARDS>, each running every SHARDS-th
# case (GoogleTest's own sharding: every case runs in exactly one entry), so
# that a long program runs on several cores. Each entry is one process: under
# Wine one Wine process per entry, not one per case.
function(ambrel_sharded_gtest name shards)
  foreach(index RANGE 1 ${shards})
    math(EXPR zero_based "${index} - 1")
    add_test(NAME ${name}_${index} COMMAND ${name})
    set_property(TEST ${name}_${index} APPEND PROPERTY ENVIRONMENT
      GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${zero_based})
    set_tests_properties(${name}_${index} PROPERTIES LABELS "${name};${ARGN}" TIMEOUT 1200)
  endforeach()
endfunction()
