# Third-party libraries, built as static libraries by tools/setup into LAUNCHER_DEPS_PREFIX
# (zlib comes from the mingw sysroot).
function(launcher_find_static target header lib)
  find_path(${target}_INCLUDE_DIR ${header} PATH_SUFFIXES ${ARGN})
  find_library(${target}_LIBRARY NAMES ${lib})
  if(NOT ${target}_INCLUDE_DIR OR NOT ${target}_LIBRARY)
    message(FATAL_ERROR "${lib} not found: run tools/setup and pass -DLAUNCHER_DEPS_PREFIX")
  endif()
  add_library(deps::${target} STATIC IMPORTED GLOBAL)
  set_target_properties(deps::${target} PROPERTIES
    IMPORTED_LOCATION ${${target}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${target}_INCLUDE_DIR})
endfunction()

launcher_find_static(zlib zlib.h libz.a)
launcher_find_static(png png.h libpng16.a libpng.a)
set_property(TARGET deps::png PROPERTY INTERFACE_LINK_LIBRARIES deps::zlib)
launcher_find_static(jpeg jpeglib.h libjpeg.a)
launcher_find_static(ogg ogg/ogg.h libogg.a)
launcher_find_static(tremor tremor/ivorbisfile.h libvorbisidec.a)
set_property(TARGET deps::tremor PROPERTY INTERFACE_LINK_LIBRARIES deps::ogg)
launcher_find_static(openjpeg openjpeg.h libopenjp2.a openjpeg-2.5)
set_property(TARGET deps::openjpeg PROPERTY INTERFACE_COMPILE_DEFINITIONS OPJ_STATIC)
