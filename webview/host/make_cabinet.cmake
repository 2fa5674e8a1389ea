# Makes "Linkview.cab": a gzip tar of install.sh and Linkview/ (the host
# program and the libraries it loads), the same bytes for the same inputs:
# names sorted, times, owners and modes fixed, no name or time in the gzip
# header, debug sections dropped, RPATH of every file that has one $ORIGIN.
#
#   cmake -DOUT=<cab> -DWORK=<folder> -DINSTALLER=<install.sh> -DSTRIP=<strip>
#         "-DFILES=<file;file;...>" -P make_cabinet.cmake
foreach(v OUT WORK INSTALLER STRIP FILES)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "make_cabinet: ${v} is not given")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/Linkview)
set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(f ${FILES})
  get_filename_component(name ${f} NAME)
  set(copy ${WORK}/Linkview/${name})
  execute_process(COMMAND ${STRIP} --strip-debug -o ${copy} ${f} RESULT_VARIABLE r)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "make_cabinet: ${STRIP} failed on ${f}")
  endif()
  unset(runpath)
  unset(rpath)
  file(READ_ELF ${copy} RUNPATH runpath RPATH rpath)
  # READ_ELF gives the entries as a list; the change wants them as stored.
  if(runpath)
    string(REPLACE ";" ":" runpath "${runpath}")
    file(RPATH_CHANGE FILE ${copy} OLD_RPATH "${runpath}" NEW_RPATH "$ORIGIN")
  elseif(rpath)
    string(REPLACE ";" ":" rpath "${rpath}")
    file(RPATH_CHANGE FILE ${copy} OLD_RPATH "${rpath}" NEW_RPATH "$ORIGIN")
  endif()
  file(CHMOD ${copy} PERMISSIONS ${mode})
endforeach()
file(COPY_FILE ${INSTALLER} ${WORK}/install.sh)
file(CHMOD ${WORK}/install.sh ${WORK}/Linkview DIRECTORY_PERMISSIONS ${mode} PERMISSIONS ${mode})

execute_process(
  COMMAND tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner --format=gnu -cf - install.sh Linkview
  COMMAND gzip -9 -n
  WORKING_DIRECTORY ${WORK}
  OUTPUT_FILE ${OUT}.tmp
  RESULT_VARIABLE r)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "make_cabinet: tar or gzip failed")
endif()
file(RENAME ${OUT}.tmp ${OUT})
