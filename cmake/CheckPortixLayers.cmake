# cmake -DROOT=<portix folder> -P CheckPortixLayers.cmake
# Fails when a file of a portix folder includes a header of a folder above it. The folders,
# lowest first: errors (reports and statuses), protocol (GVCP transactions, adapter managers'
# interface, register access), device (the camera object and its streams), managers (the
# receive managers), factories (buses and devices), system (the transport-layer object), api
# (the flat interface). Lower layers receive what they need (limits, settings readers,
# callbacks) from above instead of reaching up, so the folders form no loop. The public C
# header api/Portix.h holds only types and constants and includes only errors/, so every layer
# may use its enums.
cmake_minimum_required(VERSION 3.20)
set(layers errors protocol device managers factories system api)
if(NOT ROOT)
    message(FATAL_ERROR "ROOT (the portix folder) is not set")
endif()
set(violations "")
foreach(layer IN LISTS layers)
    list(FIND layers ${layer} rank)
    file(GLOB files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp)
    foreach(file IN LISTS files)
        file(STRINGS ${file} includes REGEX "^#include \"portix/[a-z]+/")
        list(REMOVE_ITEM includes "#include \"portix/api/Portix.h\"")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"portix/([a-z]+)/.*" "\\1" target "${line}")
            list(FIND layers ${target} targetRank)
            if(targetRank EQUAL -1 OR targetRank GREATER rank)
                file(RELATIVE_PATH name ${ROOT} ${file})
                string(APPEND violations "  ${name}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()
# The public header stays below every layer: it includes nothing of portix but errors/.
file(STRINGS ${ROOT}/api/Portix.h publicIncludes REGEX "^#include \"portix/")
foreach(line IN LISTS publicIncludes)
    if(NOT line MATCHES "^#include \"portix/errors/")
        string(APPEND violations "  api/Portix.h: ${line}\n")
    endif()
endforeach()
file(GLOB folders LIST_DIRECTORIES true ${ROOT}/*)
foreach(folder IN LISTS folders)
    if(IS_DIRECTORY ${folder})
        get_filename_component(name ${folder} NAME)
        if(NOT name IN_LIST layers)
            string(APPEND violations "  folder ${name} has no place in the layer order\n")
        endif()
    endif()
endforeach()
if(violations)
    message(FATAL_ERROR "portix folders include upwards:\n${violations}")
endif()
message(STATUS "portix layers: ${layers}")
