# The development files of libportix: the public headers, portix.pc for pkg-config and the
# CMake package (find_package(Portix) gives Portix::portix). Clients compile as C or C++ and
# need nothing but the headers and the library.
include(CMakePackageConfigHelpers)

function(portix_install_development_files)
    foreach(header IN LISTS PORTIX_PUBLIC_HEADERS)
        get_filename_component(folder ${header} DIRECTORY)
        install(FILES ${CMAKE_SOURCE_DIR}/portix/${header}
                DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/portix/${folder} COMPONENT dev)
    endforeach()

    set(PORTIX_VERSION ${LUMENAR_VERSION})
    file(RELATIVE_PATH PORTIX_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
         ${CMAKE_INSTALL_PREFIX})
    string(REGEX REPLACE "/$" "" PORTIX_PREFIX_FROM_PCDIR "${PORTIX_PREFIX_FROM_PCDIR}")
    configure_file(${CMAKE_SOURCE_DIR}/cmake/portix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/portix.pc
                   @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/portix.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

    set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Portix)
    install(EXPORT PortixTargets NAMESPACE Portix:: DESTINATION ${package_dir}
            COMPONENT dev)
    configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/PortixConfig.cmake.in
                                  ${CMAKE_CURRENT_BINARY_DIR}/PortixConfig.cmake
                                  INSTALL_DESTINATION ${package_dir})
    write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/PortixConfigVersion.cmake
                                     VERSION ${LUMENAR_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/PortixConfig.cmake
                  ${CMAKE_CURRENT_BINARY_DIR}/PortixConfigVersion.cmake
            DESTINATION ${package_dir} COMPONENT dev)
endfunction()
