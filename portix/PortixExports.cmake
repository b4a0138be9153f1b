# What libportix.so shows its clients. The public headers are listed here and nowhere else:
# they are installed under ${includedir}/portix/, staged for the build tree under
# ${PORTIX_PUBLIC_INCLUDE_DIR}/portix/, and every function they declare with PORTIX_API is
# exported. Of the C++ side only the documented classes below are exported; every other
# symbol of the library is local.

# Paths below portix/. A public header includes only the C library and other public headers.
set(PORTIX_PUBLIC_HEADERS
    api/Portix.h
    api/PortixFeature.h
    api/PortixImage.h
    errors/GCStatus.h)

# Demangled names (version-script globs) of the documented C++ interface: the transport-layer
# system object and the functions that hand it out.
set(PORTIX_EXPORTED_CXX
    "CTLC::*"
    "GetTLC()"
    "ReleaseTLC()"
    "vtable for CTLC"
    "typeinfo for CTLC"
    "typeinfo name for CTLC")

set(PORTIX_PUBLIC_INCLUDE_DIR ${CMAKE_BINARY_DIR}/public-include)

# The functions declared with PORTIX_API in the public headers, in header order.
function(portix_public_functions out)
    set(names)
    foreach(header IN LISTS PORTIX_PUBLIC_HEADERS)
        file(STRINGS ${CMAKE_SOURCE_DIR}/portix/${header} lines REGEX "^PORTIX_API ")
        foreach(line IN LISTS lines)
            if(line MATCHES "^PORTIX_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\\(")
                list(APPEND names ${CMAKE_MATCH_1})
            endif()
        endforeach()
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

# Stages the public headers and links target with a version script that exports only the
# public functions and the documented C++ classes.
function(portix_limit_exports target)
    foreach(header IN LISTS PORTIX_PUBLIC_HEADERS)
        configure_file(${CMAKE_SOURCE_DIR}/portix/${header}
                       ${PORTIX_PUBLIC_INCLUDE_DIR}/portix/${header} COPYONLY)
    endforeach()
    portix_public_functions(functions)
    list(JOIN functions ";\n        " c_names)
    set(cxx_names)
    foreach(name IN LISTS PORTIX_EXPORTED_CXX)
        string(APPEND cxx_names "            \"${name}\";\n")
    endforeach()
    string(REPLACE "\"CTLC::*\"" "CTLC::*" cxx_names "${cxx_names}")
    set(script ${CMAKE_CURRENT_BINARY_DIR}/portix.map)
    file(CONFIGURE OUTPUT ${script} CONTENT "PORTIX_${LUMENAR_SOVERSION} {
    global:
        ${c_names};
        extern \"C++\" {
${cxx_names}        };
    local:
        *;
};
")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}" "LINKER:--no-undefined")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
