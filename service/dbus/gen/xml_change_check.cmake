# cmake -P: shows how code that uses the generated surface follows a change
# of the XML. Generates from the XML as it is and from a copy of it changed
# in XML_FILE, and compiles SOURCE (-fsyntax-only, the build's own flags)
# against each output. The first must compile; the second:
#   CHANGE=rename  OLD_NAME renamed to NEW_NAME: must fail on OLD_NAME
#   CHANGE=swap    the adjacent in arguments OLD_NAME, NEW_NAME swapped: must
#                  fail when EXPECT=fail (a caller's designated initializers),
#                  compile when EXPECT=compile (bodies read by name)
foreach(var GEN XML_DIR GEN_INPUTS CXX COMPILE_COMMANDS SOURCE XML_FILE CHANGE OLD_NAME NEW_NAME
            EXPECT WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "xml_change_check: ${var} not set")
  endif()
endforeach()

# The flags the build compiles SOURCE with, less the compiler (and its
# launcher), output and input.
file(READ ${COMPILE_COMMANDS} commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(flags)
foreach(n RANGE ${last})
  string(JSON file GET "${commands}" ${n} file)
  if(NOT file STREQUAL SOURCE)
    continue()
  endif()
  string(JSON directory GET "${commands}" ${n} directory)
  string(JSON command GET "${commands}" ${n} command)
  separate_arguments(words UNIX_COMMAND "${command}")
  set(skip_next FALSE)
  set(seen_compiler FALSE)
  foreach(word IN LISTS words)
    if(NOT seen_compiler)
      if(word MATCHES "^-")
        set(seen_compiler TRUE)
      else()
        continue()
      endif()
    endif()
    if(skip_next)
      set(skip_next FALSE)
    elseif(word STREQUAL "-o" OR word STREQUAL "-c")
      set(skip_next TRUE)
    else()
      list(APPEND flags "${word}")
    endif()
  endforeach()
endforeach()
if(NOT flags)
  message(FATAL_ERROR "xml_change_check: ${SOURCE} is not in ${COMPILE_COMMANDS}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/xml)
file(GLOB xml_files ${XML_DIR}/*.xml)
file(COPY ${xml_files} DESTINATION ${WORK_DIR}/xml)

file(READ ${WORK_DIR}/xml/${XML_FILE} text)
if(CHANGE STREQUAL "rename")
  string(REPLACE "name=\"${OLD_NAME}\"" "name=\"${NEW_NAME}\"" changed "${text}")
elseif(CHANGE STREQUAL "swap")
  string(REGEX REPLACE "(<arg name=\"${OLD_NAME}\"[^>]*direction=\"in\"/>)(\n *)(<arg name=\"${NEW_NAME}\"[^>]*direction=\"in\"/>)"
         "\\3\\2\\1" changed "${text}")
else()
  message(FATAL_ERROR "xml_change_check: CHANGE is rename or swap")
endif()
if(changed STREQUAL text)
  message(FATAL_ERROR "xml_change_check: ${CHANGE} ${OLD_NAME} ${NEW_NAME}: nothing to change in ${XML_FILE}")
endif()

function(check label xml_dir out_var err_var)
  execute_process(COMMAND ${GEN} --xml-dir ${xml_dir} --out ${WORK_DIR}/${label} ${GEN_INPUTS}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xml_change_check: the generator failed on the ${label} XML: ${err}")
  endif()
  # The C locale: plain quotes around names in the diagnostics.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CXX} -fsyntax-only -I${WORK_DIR}/${label}/include ${flags} ${SOURCE}
                  WORKING_DIRECTORY ${directory} RESULT_VARIABLE rc ERROR_VARIABLE err)
  set(${out_var} ${rc} PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
endfunction()

check(unchanged ${XML_DIR} rc err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xml_change_check: ${SOURCE} does not compile against the checked-in XML:\n${err}")
endif()

file(WRITE ${WORK_DIR}/xml/${XML_FILE} "${changed}")
check(changed ${WORK_DIR}/xml rc err)
set(what "${CHANGE} ${OLD_NAME} ${NEW_NAME}")
if(EXPECT STREQUAL "compile")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "xml_change_check: ${SOURCE} no longer compiles after ${what}:\n${err}")
  endif()
  message(STATUS "${SOURCE} compiles after ${what}, as it must")
  return()
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "xml_change_check: ${SOURCE} still compiles after ${what}")
endif()
if(CHANGE STREQUAL "rename")
  # A body reading in.OLD_NAME: "no member named 'OLD_NAME'"; a caller
  # passing {.OLD_NAME = ...}: an error quoting that initializer.
  if(NOT err MATCHES "member named '${OLD_NAME}'" AND
     NOT err MATCHES "error: [^\n]*\n[^\n]*[{ ]\\.${OLD_NAME} =")
    message(FATAL_ERROR "xml_change_check: the build failed, but not for ${OLD_NAME}:\n${err}")
  endif()
elseif(NOT err MATCHES "designator order")
  message(FATAL_ERROR "xml_change_check: the build failed, but not for the order:\n${err}")
endif()
message(STATUS "${what} breaks the build of ${SOURCE}, as it must")
