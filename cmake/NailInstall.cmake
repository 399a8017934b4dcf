# Install layout for integrators:
#   include/segrun.h, include/fitpick.h
#   lib/libsegrun.so, lib/libfitpick.so
#   lib/cmake/segrun, lib/cmake/fitpick    find_package() packages
#   lib/pkgconfig/segrun.pc, fitpick.pc
#   share/doc/nail_libraries             the integrator's documents, which
#                                        the headers point to
# and, only when our stand-in runtime is built (no NAIL_RKNN_SDK_DIR), its
# include/rknn_api.h and lib/librknnmrt.so, so that the installed libsegrun
# can be linked and run. A vendor build installs nothing of the vendor's.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# nail_install_package(name header): the library, its header, its CMake
# package (name::name) and its pkg-config file.
function(nail_install_package name header)
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(TARGETS ${name} EXPORT ${name}-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${name}-targets NAMESPACE ${name}:: DESTINATION ${package_dir})

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/${name}-config.cmake.in
    ${PROJECT_BINARY_DIR}/package/${name}-config.cmake
    INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/${name}-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/package/${name}-config.cmake
                ${PROJECT_BINARY_DIR}/package/${name}-config-version.cmake
          DESTINATION ${package_dir})

  # The .pc file names the prefix that `cmake --install --prefix` installs
  # into, so it is written at install time.
  set(pc ${PROJECT_BINARY_DIR}/package/${name}.pc)
  install(CODE "
    set(NAIL_PC_LIBDIR [=[${CMAKE_INSTALL_LIBDIR}]=])
    set(NAIL_PC_INCLUDEDIR [=[${CMAKE_INSTALL_INCLUDEDIR}]=])
    set(NAIL_PC_VERSION [=[${PROJECT_VERSION}]=])
    set(NAIL_PC_RUNTIME_LIBDIR [=[${NAIL_PC_RUNTIME_LIBDIR}]=])
    configure_file([=[${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in]=] [=[${pc}]=] @ONLY)")
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

if(NAIL_RKNN_SDK_DIR)
  # The vendor's library stays in its SDK; packages and .pc point there.
  get_filename_component(NAIL_PC_RUNTIME_LIBDIR "${NAIL_RKNN_LIBRARY}" DIRECTORY)
  set(NAIL_PACKAGE_SDK_DIR "${NAIL_RKNN_SDK_DIR}")
  set(NAIL_PACKAGE_RKNN_INCLUDE_DIR "${NAIL_RKNN_INCLUDE_DIR}")
  set(NAIL_PACKAGE_RKNN_LIBRARY "${NAIL_RKNN_LIBRARY}")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/NailVendorRuntime.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/segrun)
elseif(TARGET rknnmrt)
  # The stand-in goes into segrun's package as nail::rknn_runtime, the name
  # libsegrun's exported link dependency refers to.
  set_target_properties(rknnmrt PROPERTIES EXPORT_NAME rknn_runtime)
  # Its own component, so that it can also be installed alone, laid out like
  # a vendor SDK (cmake --install BUILD --component rknn_standin).
  install(TARGETS rknnmrt EXPORT segrun-runtime-targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT rknn_standin)
  install(FILES ${PROJECT_SOURCE_DIR}/rknn_standin/rknn_api.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT rknn_standin)
  install(EXPORT segrun-runtime-targets NAMESPACE nail::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/segrun)
  set(NAIL_PC_RUNTIME_LIBDIR "\${libdir}")
  set(NAIL_PACKAGE_SDK_DIR "")
endif()

nail_install_package(segrun ${PROJECT_SOURCE_DIR}/segrun/segrun.h)
# The documents an integrator reads beside the headers, with everything they
# link to, so that the links hold in the installed folder too.
install(FILES ${PROJECT_SOURCE_DIR}/docs/integrating.md ${PROJECT_SOURCE_DIR}/docs/model-contract.md
              ${PROJECT_SOURCE_DIR}/docs/stack-use.md ${PROJECT_SOURCE_DIR}/docs/host-program.md
              ${PROJECT_SOURCE_DIR}/docs/overlay.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TARGET fitpick)
  nail_install_package(fitpick ${PROJECT_SOURCE_DIR}/fitpick/fitpick.h)
endif()
