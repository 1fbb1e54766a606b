# Each source folder is one static library of every .cpp in it (tests excepted) and one
# gtest program of its *_test.cpp files; ctest runs each test case as its own Wine process.
function(launcher_library name)
  cmake_parse_arguments(L "" "" "LIBS;TEST_LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(tests ${srcs})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER tests INCLUDE REGEX "_test\\.cpp$")
  foreach(ex ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    # Always a static library, so the libraries may depend on each other in a cycle.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${LAUNCHER_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/standin/include)
  target_link_libraries(${name} PUBLIC ${L_LIBS})
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 3)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_compile_options(${name}_tests PRIVATE ${LAUNCHER_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${L_TEST_LIBS} testsupport gmock gtest_main)
    launcher_discover_tests(${name}_tests)
  endif()
endfunction()

function(launcher_discover_tests target)
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED local_server)
endfunction()

# A test program's sound cases run as one test of their own: its HOME gets an ALSA default that
# writes to a file no other test process writes, named to the program by LAUNCHER_SOUND_SINK.
function(launcher_sound_sink_test name program filter home)
  file(WRITE ${home}/.asoundrc
    "pcm.!default { type file slave.pcm \"null\" file \"${home}/sink.raw\" format \"raw\" }\n")
  string(REPLACE "/" "\\" sink_w "Z:${home}/sink.raw")
  add_test(NAME ${name} COMMAND ${program} --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "HOME=${home};LAUNCHER_SOUND_SINK=${sink_w}")
endfunction()
