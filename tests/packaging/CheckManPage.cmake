# cmake -DPAGE=docs/man/prog.1 "-DHELP=prog --help|prog help COMMAND|..." -P CheckManPage.cmake
# Fails unless the options that the program's help texts name are exactly those that the
# OPTIONS section of its manual page names. Options are the long ones (--name) anywhere in a
# text, and the first words of option lines: "  -n, --frames N", "  -Embedding", "  /setup".
cmake_minimum_required(VERSION 3.25)
set(option_pattern "--[A-Za-z][A-Za-z0-9-]*")

# The options of text: help lines, or (roff) the lines of an OPTIONS section.
function(options_of text roff out)
    set(found)
    string(REGEX MATCHALL "${option_pattern}" long "${text}")
    list(APPEND found ${long})
    string(REPLACE ";" "," text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    foreach(line IN LISTS lines)
        if(roff)
            # ".BR -n \", \" --frames \" N\"" or ".B /setup"
            if(NOT line MATCHES "^\\.B[IR]? +(.*)$")
                continue()
            endif()
            set(words "${CMAKE_MATCH_1}")
        else()
            if(NOT line MATCHES "^  +([-/].*)$")
                continue()
            endif()
            set(words "${CMAKE_MATCH_1}")
        endif()
        string(REGEX REPLACE "[\",]" " " words "${words}")
        string(REGEX MATCHALL "[^ ]+" words "${words}")
        foreach(word IN LISTS words)
            if(word MATCHES "^(-[A-Za-z][A-Za-z0-9-]*|/[a-z]+)$")
                list(APPEND found ${word})
            else()
                break()
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES found)
    list(SORT found)
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The help texts.
set(help_text)
string(REPLACE "|" ";" commands "${HELP}")
foreach(command IN LISTS commands)
    separate_arguments(argv UNIX_COMMAND "${command}")
    execute_process(COMMAND ${argv} OUTPUT_VARIABLE output ERROR_VARIABLE errors
                    RESULT_VARIABLE result TIMEOUT 30)
    if(NOT result EQUAL 0 OR output STREQUAL "")
        message(FATAL_ERROR "'${command}' failed (${result}): ${errors}")
    endif()
    string(APPEND help_text "${output}\n")
endforeach()
options_of("${help_text}" FALSE help_options)

# The page itself must format without a warning.
execute_process(COMMAND groff -man -Tutf8 -ww -z ${PAGE} ERROR_VARIABLE warnings
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${PAGE} does not format cleanly: ${warnings}")
endif()

# The manual page's OPTIONS section, roff escapes and fonts removed.
file(READ ${PAGE} page)
if(NOT page MATCHES "\n\\.SH OPTIONS\n(.*)$")
    message(FATAL_ERROR "${PAGE} has no OPTIONS section")
endif()
set(section "${CMAKE_MATCH_1}")
string(FIND "${section}" "\n.SH " end)
if(end GREATER -1)
    string(SUBSTRING "${section}" 0 ${end} section)
endif()
string(REPLACE "\\-" "-" section "${section}")
string(REGEX REPLACE "\\\\f[BIRP]" "" section "${section}")
options_of("${section}" TRUE page_options)

set(undocumented ${help_options})
list(REMOVE_ITEM undocumented ${page_options})
set(stale ${page_options})
list(REMOVE_ITEM stale ${help_options})
if(undocumented OR stale)
    message(FATAL_ERROR "${PAGE} is out of step with the program's help:\n"
                        "  in the help, not in OPTIONS: ${undocumented}\n"
                        "  in OPTIONS, not in the help: ${stale}")
endif()
list(LENGTH help_options count)
message(STATUS "${PAGE}: ${count} options agree: ${help_options}")
