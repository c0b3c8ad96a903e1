# Writes the manual page of one program with help2man from its --help and
# --version and an include file of the sections --help does not hold.
# A program without --version gets the project's version instead, so the
# page builds whichever options the program has.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DSECTION=1 -DINCLUDE=...
#         -DVERSION=... -DOUTPUT=... -P help2man.cmake
foreach(var HELP2MAN PROGRAM NAME SECTION INCLUDE VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "help2man.cmake: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help
                RESULT_VARIABLE helpStatus OUTPUT_VARIABLE helpText ERROR_QUIET)
if(NOT helpStatus EQUAL 0 OR helpText STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${helpStatus}): no manual page")
endif()

set(versionOption)
execute_process(COMMAND ${PROGRAM} --version
                RESULT_VARIABLE versionStatus OUTPUT_VARIABLE versionText ERROR_QUIET)
if(NOT versionStatus EQUAL 0 OR versionText STREQUAL "")
  set(versionOption "--version-string=${VERSION}")
endif()

# help2man takes a synopsis only from "Usage:" and "  or:" lines. A wrapper
# of the same name puts the program's usage lines in that form ("usage:",
# further forms aligned under the first) and runs it for anything else.
get_filename_component(programName ${PROGRAM} NAME)
set(wrapperDir ${OUTPUT}.wrapper)
file(MAKE_DIRECTORY ${wrapperDir})
file(WRITE ${wrapperDir}/${programName} "#!/bin/sh
if [ \"$1\" = --help ]; then
  text=$('${PROGRAM}' --help) || exit
  printf '%s\\n' \"$text\" |
    sed -e '1s/^usage:/Usage:/' -e '2,/^$/s/^ \\{2,\\}\\(${programName} \\)/  or:  \\1/'
  exit 0
fi
exec '${PROGRAM}' \"$@\"
")
file(CHMOD ${wrapperDir}/${programName}
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

# help2man takes the locale of the environment for the page's date and
# would read a translated --help.
set(ENV{LC_ALL} C)
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=${SECTION} --name=${NAME}
          --include=${INCLUDE} ${versionOption} --output=${OUTPUT}.tmp
          ${wrapperDir}/${programName}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${wrapperDir})
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "help2man failed for ${PROGRAM}: ${errors}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
