# Runs the built-in key generation as a release build would, against key files made here: the
# development key and keys that are short or shared are refused, and the header of an accepted
# set holds no development modulus. Run by ctest: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P this.
set(generator "${SOURCE_DIR}/cmake/BuiltInKeys.cmake")
set(dev "${SOURCE_DIR}/keys/development.pub")
set(template "${SOURCE_DIR}/common/built_in_keys.h.in")
file(MAKE_DIRECTORY "${WORK_DIR}")

# A modulus-shaped number of the given hexadecimal digits (random: only its size and value matter).
function(random_modulus digits out)
  string(RANDOM LENGTH 1 ALPHABET "89ABCDEF" first)
  math(EXPR rest "${digits} - 1")
  string(RANDOM LENGTH ${rest} ALPHABET "0123456789ABCDEF" tail)
  set(${out} "${first}${tail}" PARENT_SCOPE)
endfunction()

file(STRINGS "${dev}" dev_lines REGEX "^data")
string(REGEX REPLACE "^data[ \t]*=[ \t]*" "" dev_modulus "${dev_lines}")
random_modulus(768 a)
random_modulus(768 b)
random_modulus(1024 c)
random_modulus(512 short)
random_modulus(768 d)
string(SUBSTRING "${d}" 1 -1 rest)
set(nearly "1${rest}")  # 768 digits, but 3069 bits

set(failures 0)
# name;data;source;file;expected result (0 accepted)
set(cases
  "development key|${dev_modulus}|${dev_modulus}|${dev_modulus}|1"
  "one role the development key|${a}|${b}|${dev_modulus}|1"
  "development key in lower case|${a}|${b}|${dev_modulus}|1"
  "one key for two roles|${a}|${a}|${c}|1"
  "a 2048-bit key|${a}|${b}|${short}|1"
  "a 3069-bit key of 768 digits|${a}|${b}|${nearly}|1"
  "three distinct keys|${a}|${b}|${c}|0")
set(n 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 data)
  list(GET fields 2 source)
  list(GET fields 3 filekey)
  list(GET fields 4 expected)
  if(name STREQUAL "development key in lower case")
    string(TOLOWER "${filekey}" filekey)
  endif()
  math(EXPR n "${n} + 1")
  set(keys "${WORK_DIR}/case${n}.pub")
  set(header "${WORK_DIR}/case${n}.h")
  file(REMOVE "${header}")
  file(WRITE "${keys}" "data = ${data}\nsource = ${source}\nfile = ${filekey}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DKEY_FILE=${keys} -DDEV_KEY_FILE=${dev} -DRELEASE=ON
                          -DTEMPLATE=${template} -DHEADER=${header} -P ${generator}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    set(result 1)
  endif()
  if(NOT result EQUAL expected)
    message(SEND_ERROR "${name}: result ${result}, expected ${expected}: ${errors}")
    math(EXPR failures "${failures} + 1")
  elseif(expected EQUAL 0)
    file(READ "${header}" text)
    string(TOUPPER "${text}" text)
    string(FIND "${text}" "${dev_modulus}" at)
    string(FIND "${text}" "${c}" own)
    if(NOT at EQUAL -1 OR own EQUAL -1)
      message(SEND_ERROR "${name}: the header holds the development modulus or lacks the file key")
    endif()
  elseif(EXISTS "${header}")
    message(SEND_ERROR "${name}: a refused key set left a header behind")
  endif()
endforeach()

# A development build keeps the development key.
execute_process(COMMAND ${CMAKE_COMMAND} -DKEY_FILE=${dev} -DDEV_KEY_FILE=${dev} -DRELEASE=OFF
                        -DTEMPLATE=${template} -DHEADER=${WORK_DIR}/dev.h -P ${generator}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(SEND_ERROR "the development build refused the development key")
endif()
