# lumenar_add_tests(LIBS lib... [THREADED file_test.cpp...])
# Builds one test program per *_test.cpp below the calling folder, so that
# process-wide state (singletons, the error reporter) never leaks between files.
# Tests are labelled with their component; those of files named *_threads_test.cpp, and
# of files listed after THREADED, are labelled "threaded" instead, which the
# ThreadSanitizer build runs.
find_package(GTest REQUIRED)
include(GoogleTest)

function(lumenar_add_tests)
    cmake_parse_arguments(ARG "" "" "LIBS;THREADED" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    file(RELATIVE_PATH component ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" component "${component}")
    foreach(source IN LISTS sources)
        get_filename_component(stem ${source} NAME_WE)
        set(target test_${component}_${stem})
        add_executable(${target} ${source})
        target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumenar_testsupport lumenar_test_roots
                              GTest::gmock GTest::gtest_main)
        # One label per test: gtest_discover_tests cannot carry a list of them.
        set(label ${component})
        get_filename_component(name ${source} NAME)
        if(name IN_LIST ARG_THREADED OR name MATCHES "_threads_test\\.cpp$")
            set(label threaded)
        endif()
        gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                             PROPERTIES LABELS ${label} TIMEOUT 300)
    endforeach()
endfunction()
