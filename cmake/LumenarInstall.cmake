# Where `cmake --install` puts the suite, by the GNU conventions, and the helpers that every
# component's CMakeLists.txt uses to install what it builds. Each installed file belongs to
# one install component, which becomes one Debian package (LumenarPackaging.cmake):
#   library  the shared libraries (libportix and those it and the programs need)
#   dev      headers, the libportix.so link, pkg-config and CMake package files
#   tools    command-line programs: portix, vcam, cvxreg-server
#   gui      Qt programs: snapview, snapview-remote, nodescope, addrset, bindwright
#   gstreamer  the GStreamer plugin

# On a multiarch system the libraries go below lib/<triplet>, as Debian keeps them; the
# dynamic loader and pkg-config search there below /usr and /usr/local alike.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (lib)")
endif()
include(GNUInstallDirs)

# Installed files never point into the build tree: the build tree's RUNPATH is replaced by
# none at install time, and everything installed finds the suite's libraries in ${libdir}.
set(CMAKE_SKIP_INSTALL_RPATH ON)

string(REGEX MATCH "^[0-9]+" LUMENAR_SOVERSION "${LUMENAR_VERSION}")

# The suite's data files, below ${datadir}/lumenar. The programs look for them there relative
# to their own folder (so an installed tree can move), then at the configured absolute path.
set(LUMENAR_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/lumenar)
file(RELATIVE_PATH LUMENAR_DATADIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/lumenar)

# lumenar_install_library(target component [NAMELINK_COMPONENT component] [EXPORT set])
# Gives the library the suite's version and SONAME and installs it into ${libdir}. Without
# NAMELINK_COMPONENT no unversioned link is installed: the library is the suite's own.
function(lumenar_install_library target component)
    cmake_parse_arguments(ARG "" "NAMELINK_COMPONENT;EXPORT" "" ${ARGN})
    set_target_properties(${target} PROPERTIES VERSION ${LUMENAR_VERSION}
                                               SOVERSION ${LUMENAR_SOVERSION})
    set(export)
    if(ARG_EXPORT)
        set(export EXPORT ${ARG_EXPORT})
    endif()
    if(ARG_NAMELINK_COMPONENT)
        install(TARGETS ${target} ${export}
                LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
                        NAMELINK_COMPONENT ${ARG_NAMELINK_COMPONENT})
    else()
        install(TARGETS ${target} ${export}
                LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_SKIP)
    endif()
    # dpkg-shlibdeps finds the suite's own libraries in their build folders.
    get_target_property(folder ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(NOT folder)
        set(folder ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMENAR_LIBRARY_FOLDERS ${folder})
endfunction()

# lumenar_install_program(target component): the program into ${bindir}, its manual page
# docs/man/<name>.1 into man1 when there is one.
function(lumenar_install_program target component)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    # Installed compressed, as Debian keeps manual pages (gzip -n: the same bytes every build).
    set(page ${CMAKE_SOURCE_DIR}/docs/man/${name}.1)
    if(EXISTS ${page})
        set(compressed ${CMAKE_BINARY_DIR}/man/${name}.1.gz)
        add_custom_command(OUTPUT ${compressed}
                           COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                           COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${page} ${compressed}
                           DEPENDS ${page} VERBATIM)
        add_custom_target(man_${name} ALL DEPENDS ${compressed})
        install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
                COMPONENT ${component})
    endif()
    set_property(GLOBAL APPEND PROPERTY LUMENAR_PROGRAMS ${target})
endfunction()

# lumenar_install_data(component folder file...): files below ${datadir}/lumenar/<folder>.
function(lumenar_install_data component folder)
    install(FILES ${ARGN} DESTINATION ${LUMENAR_INSTALL_DATADIR}/${folder} COMPONENT ${component})
endfunction()
