include_guard(GLOBAL)

# tarnwick_add_fuzzer(<name> SOURCE <file> CORPUS <folder> [LIBRARIES ...])
#
# With TARNWICK_FUZZ (the fuzz preset, clang) a libFuzzer target, which
# .ci/run fuzzes from the corpus. Otherwise the same entry point behind
# FuzzReplay.cpp's main, and a test <name>_corpus that replays the corpus
# through it in every build.
function(tarnwick_add_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 FUZZER "" "SOURCE;CORPUS" "LIBRARIES")
    if(TARNWICK_FUZZ)
        add_executable(${name} ${FUZZER_SOURCE})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        add_executable(${name} ${FUZZER_SOURCE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/FuzzReplay.cpp)
        add_test(NAME ${name}_corpus
            COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${FUZZER_CORPUS})
    endif()
    target_link_libraries(${name} PRIVATE ${FUZZER_LIBRARIES} tarnwick_warnings)
endfunction()
