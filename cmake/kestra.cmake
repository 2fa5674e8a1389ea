include(GoogleTest)

# The installation tree the programs run from: build/<preset>/stage/<Program>/.
set(KX_STAGE_DIR ${CMAKE_BINARY_DIR}/stage CACHE INTERNAL "")

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(kx_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kx_add_gtest(<name> SOURCES ... LIBS ... [ENV VAR=value ...] [LABELS label ...] [PROPERTIES prop value ...])
# One executable per module's tests; each test case becomes a CTest test.
# Every test links platform_testing (private temporary folders).
function(kx_add_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock platform_testing ${A_LIBS})
  # The environment travels as a launcher: a list of several variables does
  # not survive gtest_discover_tests' PROPERTIES.
  set(launcher ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${A_ENV})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
  set(props ${A_PROPERTIES})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(props)
    set(props PROPERTIES ${props})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    ${props})
endfunction()

# kx_add_bench(<name> SOURCES ... LIBS ...)
function(kx_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KX_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# kx_stage(<target> <Program>): copies the built file into the program's
# installation folder after each build.
function(kx_stage target program)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_STAGE_DIR}/${program}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${KX_STAGE_DIR}/${program}/
    VERBATIM)
endfunction()
