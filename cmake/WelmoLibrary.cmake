include(GNUInstallDirs)

# welmo_add_library(NAME [INTERNAL] SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One library per layer or subsystem, all sharing the public include tree:
# static, or shared with a versioned soname under BUILD_SHARED_LIBS. Each is
# installed and exported as Welmo::<NAME without "welmo_">; a shared one
# exports only the symbols of the public headers (cmake/exports.map). INTERNAL
# libraries serve this tree's programs alone: always static, never installed.
function(welmo_add_library name)
  cmake_parse_arguments(ARG "INTERNAL" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_INTERNAL)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} ${ARG_SOURCES})
    string(REGEX REPLACE "^welmo_" "" exported ${name})
    add_library(Welmo::${exported} ALIAS ${name})
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${exported}
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    if(BUILD_SHARED_LIBS)
      target_link_options(${name} PRIVATE "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map")
      set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
    endif()
    install(TARGETS ${name} EXPORT WelmoTargets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY WELMO_LIBRARIES ${name})
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# welmo_add_test(NAME SOURCES ... LIBS ...)
# One test executable per library target; every TEST becomes a CTest case.
function(welmo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

# welmo_open_on_first_use(TARGET KEY MODULE LIBRARY [KEY MODULE LIBRARY ...])
# Libraries the target opens on first use (src/platform/foundation/
# opened_library.hpp) instead of linking them: for each, the pkg-config
# MODULE gives the headers, and the soname of libLIBRARY there becomes
# WELMO_<KEY>_SONAME.
function(welmo_open_on_first_use target)
  set(entries ${ARGN})
  while(entries)
    list(POP_FRONT entries key module library)
    pkg_check_modules(WELMO_OPENED_${key} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    set(soname "")
    foreach(file IN LISTS WELMO_OPENED_${key}_LINK_LIBRARIES)
      get_filename_component(name "${file}" NAME)
      if(name MATCHES "^lib${library}\\.so")
        execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status)
        if(status EQUAL 0 AND dump MATCHES "SONAME +([^ \n]+)")
          set(soname "${CMAKE_MATCH_1}")
        endif()
      endif()
    endforeach()
    if(NOT soname)
      message(FATAL_ERROR "the soname of lib${library} (${module}) could not be read")
    endif()
    target_compile_definitions(${target} PRIVATE "WELMO_${key}_SONAME=\"${soname}\"")
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:PkgConfig::WELMO_OPENED_${key},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:PkgConfig::WELMO_OPENED_${key},INTERFACE_COMPILE_OPTIONS>)
  endwhile()
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
endfunction()
