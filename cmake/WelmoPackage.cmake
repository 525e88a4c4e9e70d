# The installed package: headers, the version header, the CMake package with
# Welmo::welmo for every library, and welmo.pc for pkg-config.
include(CMakePackageConfigHelpers)

get_property(welmo_libraries GLOBAL PROPERTY WELMO_LIBRARIES)
add_library(welmo_everything INTERFACE)
target_link_libraries(welmo_everything INTERFACE ${welmo_libraries})
set_target_properties(welmo_everything PROPERTIES EXPORT_NAME welmo)
add_library(Welmo::welmo ALIAS welmo_everything)
install(TARGETS welmo_everything EXPORT WelmoTargets)

install(DIRECTORY include/welmo DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/include/welmo/version.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/welmo)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Welmo)
if(BUILD_SHARED_LIBS)
  set(WELMO_STATIC_PACKAGE OFF)
else()
  set(WELMO_STATIC_PACKAGE ON)
endif()
install(EXPORT WelmoTargets NAMESPACE Welmo:: DESTINATION ${package_dir})
configure_package_config_file(cmake/WelmoConfig.cmake.in ${PROJECT_BINARY_DIR}/WelmoConfig.cmake
  INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/WelmoConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/WelmoConfig.cmake ${PROJECT_BINARY_DIR}/WelmoConfigVersion.cmake
  DESTINATION ${package_dir})

# Libraries are made after those they use, so the reverse order links.
set(WELMO_PC_LIBS "")
foreach(library IN LISTS welmo_libraries)
  set(WELMO_PC_LIBS "-l${library} ${WELMO_PC_LIBS}")
endforeach()
# The format and text libraries opened on first use are linked by none.
set(private_modules "libpng zlib libtiff-4 libwebp lcms2 libjpeg libgif cairo gio-2.0 libxml-2.0")
if(BUILD_SHARED_LIBS)
  set(WELMO_PC_REQUIRES "")
  set(WELMO_PC_REQUIRES_PRIVATE "${private_modules}")
else()
  # Static libraries need their dependencies on every link line.
  set(WELMO_PC_REQUIRES "${private_modules}")
  set(WELMO_PC_REQUIRES_PRIVATE "")
endif()
# The prefix found from the file's own place, wherever the install went.
file(RELATIVE_PATH WELMO_PC_PREFIX_FROM_PC_DIR "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" WELMO_PC_PREFIX_FROM_PC_DIR "${WELMO_PC_PREFIX_FROM_PC_DIR}")
configure_file(cmake/welmo.pc.in ${PROJECT_BINARY_DIR}/welmo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/welmo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
