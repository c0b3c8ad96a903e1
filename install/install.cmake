# What an installed pagecolor needs besides the built targets: manual pages,
# bash completion, an uninstall target, and the tests that install into a
# scratch folder. Included by the top level once every directory is read
# (a deferred call), so it sees exactly the targets this build has; it runs
# in the top-level scope, hence the explicit folders.
set(install_source_dir ${PROJECT_SOURCE_DIR}/install)
set(install_binary_dir ${PROJECT_BINARY_DIR}/install)

# Installed paths of this build, checked by install_test.sh, and those of
# them installed to an absolute folder, which `--prefix` does not move.
set(installed_files ${CMAKE_INSTALL_FULL_INCLUDEDIR}/pagecolor.h)
set(fixed_files)
if(WIN32)
  list(APPEND installed_files ${CMAKE_INSTALL_FULL_BINDIR}/pagecolor.dll)
else()
  set(PAGECOLOR_PLUGIN_FILE
      ${CMAKE_SHARED_LIBRARY_PREFIX}pagecolor${CMAKE_SHARED_LIBRARY_SUFFIX})
  list(APPEND installed_files ${PAGECOLOR_PLUGIN_INSTALL_FULL_DIR}/${PAGECOLOR_PLUGIN_FILE})
  if(IS_ABSOLUTE "${PAGECOLOR_PLUGIN_INSTALL_DIR}")
    list(APPEND fixed_files ${PAGECOLOR_PLUGIN_INSTALL_FULL_DIR}/${PAGECOLOR_PLUGIN_FILE})
  endif()
endif()
foreach(tool pagecolor-print pagecolor-inspect pagecolor-printer-app)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND installed_files ${CMAKE_INSTALL_FULL_BINDIR}/${tool})
  endif()
endforeach()
set(PAGECOLOR_PPD_INSTALL_DIR ${CMAKE_INSTALL_FULL_DATADIR}/ppd/pagecolor)
if(TARGET rastertopagecolor)
  list(APPEND installed_files ${PAGECOLOR_CUPS_SERVERBIN}/filter/rastertopagecolor)
  list(APPEND fixed_files ${PAGECOLOR_CUPS_SERVERBIN}/filter/rastertopagecolor)
endif()
if(TARGET pagecolor_ppds)
  list(APPEND installed_files
       ${PAGECOLOR_PPD_INSTALL_DIR}/pagecolor-color.ppd ${PAGECOLOR_PPD_INSTALL_DIR}/pagecolor-mono.ppd)
endif()

# Manual pages. The tools' pages are made by help2man from their own --help,
# so the OPTIONS section always lists what the program takes; man/*.h2m
# keep the sections --help has no room for. The filter takes no --help and
# has a page written by hand.
find_program(PAGECOLOR_HELP2MAN help2man)
set(man_build_dir ${install_binary_dir}/man)
set(man_pages)
set(tool_man_pages)
string(TIMESTAMP PAGECOLOR_MAN_DATE "%Y-%m-%d" UTC)

function(pagecolor_tool_man_page tool name include)
  set(page ${man_build_dir}/${tool}.1)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${PAGECOLOR_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${tool}>
            "-DNAME=${name}" -DSECTION=1 -DINCLUDE=${include} -DVERSION=${PROJECT_VERSION}
            -DOUTPUT=${page} -P ${install_source_dir}/man/help2man.cmake
    DEPENDS ${tool} ${include} ${install_source_dir}/man/help2man.cmake
    COMMENT "Writing the manual page of ${tool}"
    VERBATIM)
  set(man_pages ${man_pages} ${page} PARENT_SCOPE)
  set(tool_man_pages ${tool_man_pages} ${page} PARENT_SCOPE)
endfunction()

if(PAGECOLOR_HELP2MAN)
  if(TARGET pagecolor-print)
    configure_file(${install_source_dir}/man/pagecolor-print.h2m.in ${man_build_dir}/pagecolor-print.h2m @ONLY)
    pagecolor_tool_man_page(pagecolor-print "turn pictures and documents into a printer job"
                            ${man_build_dir}/pagecolor-print.h2m)
  endif()
  if(TARGET pagecolor-inspect)
    pagecolor_tool_man_page(pagecolor-inspect "check a printer job and show what it holds"
                            ${install_source_dir}/man/pagecolor-inspect.h2m)
  endif()
  if(TARGET pagecolor-printer-app)
    pagecolor_tool_man_page(pagecolor-printer-app "printer application for pagecolor printers"
                            ${install_source_dir}/man/pagecolor-printer-app.h2m)
  endif()
elseif(TARGET pagecolor-print OR TARGET pagecolor-inspect)
  message(STATUS "Manual pages of the tools skipped: needs help2man")
endif()
if(TARGET rastertopagecolor)
  configure_file(${install_source_dir}/man/rastertopagecolor.8.in ${man_build_dir}/rastertopagecolor.8 @ONLY)
  list(APPEND man_pages ${man_build_dir}/rastertopagecolor.8)
endif()
if(man_pages)
  add_custom_target(pagecolor_man_pages ALL DEPENDS ${tool_man_pages})
  foreach(page ${man_pages})
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE ".*\\." "" section ${name})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    list(APPEND installed_files ${CMAKE_INSTALL_FULL_MANDIR}/man${section}/${name})
  endforeach()
endif()

# Bash completion, where bash-completion's loader looks for this prefix:
# its completionsdir with the datadir of this install, kept relative to the
# prefix like the other folders.
if(TARGET pagecolor-print OR TARGET pagecolor-inspect)
  set(completion_dir_default ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    execute_process(
      COMMAND ${PKG_CONFIG_EXECUTABLE} --define-variable=datadir=${CMAKE_INSTALL_FULL_DATADIR}
              --variable=completionsdir bash-completion
      RESULT_VARIABLE status OUTPUT_VARIABLE completionsdir
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(FIND "${completionsdir}" "${CMAKE_INSTALL_PREFIX}/" underPrefix)
    if(status EQUAL 0 AND underPrefix EQUAL 0)
      file(RELATIVE_PATH completion_dir_default ${CMAKE_INSTALL_PREFIX} ${completionsdir})
    elseif(status EQUAL 0 AND completionsdir)
      set(completion_dir_default ${completionsdir})
    endif()
  endif()
  set(PAGECOLOR_BASH_COMPLETION_DIR ${completion_dir_default} CACHE STRING
      "Folder to install the bash completion of the tools into (relative to the prefix, or absolute)")
  set(completion_full_dir ${PAGECOLOR_BASH_COMPLETION_DIR})
  if(NOT IS_ABSOLUTE "${completion_full_dir}")
    set(completion_full_dir ${CMAKE_INSTALL_PREFIX}/${completion_full_dir})
  endif()
  # The loader sources the file named after the command being completed.
  foreach(tool pagecolor-print pagecolor-inspect)
    if(TARGET ${tool})
      install(FILES ${install_source_dir}/bash-completion/pagecolor.bash DESTINATION ${PAGECOLOR_BASH_COMPLETION_DIR}
              RENAME ${tool})
      list(APPEND installed_files ${completion_full_dir}/${tool})
      if(IS_ABSOLUTE "${PAGECOLOR_BASH_COMPLETION_DIR}")
        list(APPEND fixed_files ${completion_full_dir}/${tool})
      endif()
    endif()
  endforeach()
endif()

# Removes what the last `cmake --install` of this build put in place, as
# install_manifest.txt lists it; DESTDIR applies as it did to the install.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
          -P ${install_source_dir}/uninstall.cmake
  COMMENT "Removing the installed files"
  VERBATIM)

if(PAGECOLOR_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  string(REPLACE ";" "\n" installed_list "${installed_files}")
  file(WRITE ${install_binary_dir}/installed_files.txt "${installed_list}\n")
  string(REPLACE ";" "\n" fixed_list "${fixed_files}")
  file(WRITE ${install_binary_dir}/fixed_files.txt "${fixed_list}\n")
  add_test(NAME install_uninstall
           COMMAND bash ${install_source_dir}/install_test.sh ${CMAKE_BINARY_DIR}
                   ${install_binary_dir}/installed_files.txt ${install_binary_dir}/fixed_files.txt
                   ${CMAKE_INSTALL_PREFIX}
                   ${CMAKE_INSTALL_FULL_BINDIR})
  # It installs from and uninstalls through the whole build tree.
  set_tests_properties(install_uninstall PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
  if(TARGET pagecolor-print AND TARGET pagecolor-inspect)
    add_test(NAME bash_completion
             COMMAND bash ${install_source_dir}/completion_test.sh
                     ${install_source_dir}/bash-completion/pagecolor.bash
                     $<TARGET_FILE:pagecolor-print> $<TARGET_FILE:pagecolor-inspect>
                     $<TARGET_FILE:pagecolor_list_papers>)
    set_tests_properties(bash_completion PROPERTIES TIMEOUT 300)
    # The paper table as the tools know it, for the completion test.
    add_executable(pagecolor_list_papers ${install_source_dir}/list_papers.cpp)
    target_link_libraries(pagecolor_list_papers PRIVATE pagecolor_host)
  endif()
endif()
