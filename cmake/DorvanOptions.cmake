# Warnings for our own targets; call dorvan_target_defaults(<target>) on each.
function(dorvan_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 reports -Wrestrict inside libstdc++ for "literal" + std::string at -O2
  # and above (GCC bug 105329), a false positive in code we cannot change.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  get_target_property(type ${target} TYPE)
  if((DORVAN_SANITIZE OR DORVAN_TSAN) AND type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  endif()
endfunction()

if(DORVAN_SANITIZE AND DORVAN_TSAN)
  message(FATAL_ERROR "DORVAN_SANITIZE and DORVAN_TSAN exclude each other: configure them in separate build folders")
endif()
if(DORVAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer: for the tests of code that runs on several threads (the
# background workers). A program that saw a race ends with exit code 66, so
# its test fails.
if(DORVAN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Adds every existing subfolder of the given list; a subsystem folder joins the build
# as soon as it has a CMakeLists.txt.
function(dorvan_add_existing_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# dorvan_test(<name> SOURCES ... LIBS ...): one gtest executable registered with ctest.
function(dorvan_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  dorvan_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    DORVAN_BINARY_DIR="${CMAKE_BINARY_DIR}"
    DORVAN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(DORVAN_TSAN)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
      ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# dorvan_forbid_includes(<prefix>...): every library shares the include root
# src/, so the configure step checks that no source of the calling folder
# includes a header of a higher layer ("gateway_client/..." and so on).
function(dorvan_forbid_includes)
  file(GLOB sources ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(prefix IN LISTS ARGN)
      foreach(line IN LISTS includes)
        if(line MATCHES "^#include \"${prefix}/")
          message(FATAL_ERROR "${source} includes a header of ${prefix}, a higher layer: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
