# The installed package: static libraries, the headers under include/trevalon
# (mirroring the source tree, so their includes of each other resolve), a
# CMake package exporting trevalon::trevalon, a pkg-config file and every
# program.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(_libs GLOBAL PROPERTY TREVALON_INSTALLED_LIBRARIES)
foreach(_lib ${_libs})
  target_include_directories(
    ${_lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/trevalon>
                      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

# `trevalon` names the tool's executable, so the umbrella target gets its
# export name only.
add_library(trevalon_package INTERFACE)
target_link_libraries(trevalon_package INTERFACE ${_libs})
set_target_properties(trevalon_package PROPERTIES EXPORT_NAME trevalon)

install(TARGETS ${_libs} trevalon_package EXPORT trevalonTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT trevalonTargets NAMESPACE trevalon::
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/trevalon)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/trevalonConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/trevalonConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/trevalon)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/trevalonConfigVersion.cmake
                                 VERSION 0.1.0 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/trevalonConfig.cmake
              ${PROJECT_BINARY_DIR}/trevalonConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/trevalon)

install(DIRECTORY las proj raster tool DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/trevalon
        FILES_MATCHING PATTERN "*.hpp")

# pkg-config: libraries before what they use; the prefix is found from the
# file's own place so that `cmake --install --prefix` anywhere works.
set(_pc_libs "")
foreach(_lib tool raster las_layers las_formats las_io las_codec las_transform las_filter
             las_index proj las_core)
  if(TARGET ${_lib})
    get_target_property(_type ${_lib} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      string(APPEND _pc_libs " -ltrevalon_${_lib}")
    endif()
  endif()
endforeach()
set(_pc_up "")
string(REPLACE "/" ";" _pc_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
foreach(_part ${_pc_parts})
  string(APPEND _pc_up "/..")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/trevalon.pc.in ${PROJECT_BINARY_DIR}/trevalon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/trevalon.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Programs beyond the tool's own (tool/CMakeLists.txt installs those).
install(PROGRAMS $<TARGET_FILE:make_survey> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME trevalon_synth)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cluster/trevalon_dask.py
        DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME trevalon-dask)
