# The include rules of the layers, checked over the sources (argument ROOT, the tree):
#   - gev/, the wire, is a leaf: it includes the standard library and itself only;
#   - the control-request headers that the access libraries share with their engines
#     (svpath/, laneif/) include nothing of Portix.
set(failures "")

file(GLOB wire ${ROOT}/gev/*.h ${ROOT}/gev/*.cpp)
foreach(file IN LISTS wire)
    file(STRINGS ${file} includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
        if(NOT line MATCHES "^#include \"gev/")
            string(APPEND failures "\n  ${file}: ${line}")
        endif()
    endforeach()
endforeach()

file(GLOB control ${ROOT}/svpath/*.h ${ROOT}/laneif/*.h)
foreach(file IN LISTS control)
    file(STRINGS ${file} includes REGEX "^#include \"portix/")
    foreach(line IN LISTS includes)
        string(APPEND failures "\n  ${file}: ${line}")
    endforeach()
endforeach()

if(NOT wire OR NOT control)
    message(FATAL_ERROR "No sources found below ${ROOT}")
endif()
if(failures)
    message(FATAL_ERROR "Includes that cross the layers:${failures}")
endif()
