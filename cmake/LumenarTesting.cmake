# lumenar_add_tests(LIBS lib... [THREADED file_test.cpp...] [LABELS label...])
# Builds one test program per *_test.cpp below the calling folder, so that
# process-wide state (singletons, the error reporter) never leaks between files.
# Files named *_threads_test.cpp, and files listed after THREADED, also carry the
# label "threaded", which the ThreadSanitizer build runs.
find_package(GTest REQUIRED)
include(GoogleTest)

function(lumenar_add_tests)
    cmake_parse_arguments(ARG "" "" "LIBS;THREADED;LABELS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(RELATIVE_PATH component ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" component "${component}")
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        set(target test_${component}_${stem})
        add_executable(${target} ${source})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumenar_testsupport
                              GTest::gmock GTest::gtest_main)
        set(labels unit ${component} ${ARG_LABELS})
        get_filename_component(name ${source} NAME)
        if(name IN_LIST ARG_THREADED OR name MATCHES "_threads_test\\.cpp$")
            list(APPEND labels threaded)
        endif()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                             PROPERTIES LABELS "${labels}" TIMEOUT 300)
    endforeach()
endfunction()
