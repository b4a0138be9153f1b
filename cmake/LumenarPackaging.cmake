# Debian packages of the suite, one per install component (LumenarInstall.cmake), built with
# `cpack -G DEB` in the build folder (scripts/packages.sh builds and checks them):
#   libportix0           the shared libraries
#   libportix-dev        headers, libportix.so, portix.pc, the CMake package
#   lumenar-tools        portix, vcam, cvxreg-server, libclserCVX, installation files
#   lumenar-gui          snapview, snapview-remote, nodescope, addrset, bindwright
#   gstreamer1.0-portix  the GStreamer source element portixsrc
#   python3-portix       the Python module portix (when it was built)
# Depends come from dpkg-shlibdeps for what the binaries link, plus the exact version of the
# suite's own packages they stand on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumenar)
set(CPACK_PACKAGE_VENDOR "Lumenar Suite")
set(CPACK_PACKAGE_VERSION ${LUMENAR_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Host-side software for GigE Vision cameras")
set(CPACK_PACKAGE_CONTACT "Lumenar Suite developers <lumenar@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed binaries carry no debugging information (smaller packages, quicker to build).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev tools gui gstreamer)
if(TARGET portix_python)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
get_property(library_folders GLOBAL PROPERTY LUMENAR_LIBRARY_FOLDERS)
list(REMOVE_DUPLICATES library_folders)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${library_folders})

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libportix0)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libportix-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME lumenar-tools)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME lumenar-gui)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-portix)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-portix)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
# The module's frames are NumPy arrays; the interpreter itself is not linked, so name both.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, python3-numpy")

# Maintainer scripts: the GUI package registers the feature explorer's classes in the
# system-wide component registry when it is configured, and removes them when it is removed;
# the tools package installs the capture filter on its first installation and removes it with
# the package.
set(LUMENAR_REGCOMPONENT
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/lumenar/regcomponent)
set(LUMENAR_NODESCOPE_LIBRARY
    ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libnodescope.so.${LUMENAR_SOVERSION})
set(LUMENAR_PORTIX_PROGRAM ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/portix)
foreach(package gui tools)
    string(TOUPPER ${package} component)
    set(scripts)
    foreach(script postinst prerm)
        configure_file(${CMAKE_SOURCE_DIR}/packaging/${package}.${script}.in
                       ${CMAKE_BINARY_DIR}/packaging/${package}/${script} @ONLY
                       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        list(APPEND scripts ${CMAKE_BINARY_DIR}/packaging/${package}/${script})
    endforeach()
    set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${scripts})
endforeach()
# The desktop entry of the setup wizard asks for an administrator through pkexec.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS pkexec)

include(CPack)
cpack_add_component(library DISPLAY_NAME "Portix libraries"
    DESCRIPTION "Portix, the GigE Vision transport library, with the libraries it stands on")
cpack_add_component(dev DISPLAY_NAME "Portix development files" DEPENDS library
    DESCRIPTION "Headers, pkg-config and CMake package files to build against libportix")
cpack_add_component(tools DISPLAY_NAME "Lumenar command-line tools" DEPENDS library
    DESCRIPTION
    "portix (discovery, features, grabbing, setup), the virtual camera and the serial bridge")
cpack_add_component(gui DISPLAY_NAME "Lumenar Qt programs" DEPENDS library tools
    DESCRIPTION "Snapview, the Nodescope feature explorer, Addrset and the Bindwright setup wizard")
cpack_add_component(gstreamer DISPLAY_NAME "GStreamer source element portixsrc" DEPENDS library
    DESCRIPTION "A live GStreamer source of GigE Vision camera frames")
cpack_add_component(python DISPLAY_NAME "Python module portix" DEPENDS library
    DESCRIPTION "Cameras, features by name and frames as NumPy arrays from Python")
