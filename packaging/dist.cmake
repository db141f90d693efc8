# Makes the release archives from the build folders:
#   cmake -DVERSION=1.0.1.4 -DOUTPUT=build/dist
#         -DBUILDS="linux-x86_64=build/linux;win32=build/win32;win64=build/win64"
#         -P packaging/dist.cmake
# Each archive holds what `cmake --install` puts in place for that build, in
# one folder VOVIDI01-<version>-<build>; SHA256SUMS lists them all.
foreach(required VERSION OUTPUT BUILDS)
  if(NOT ${required})
    message(FATAL_ERROR "dist.cmake needs -D${required}=...")
  endif()
endforeach()

set(stage ${OUTPUT}/stage)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
set(sums "")
foreach(build IN LISTS BUILDS)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${build}")
  set(name ${CMAKE_MATCH_1})
  set(dir ${CMAKE_MATCH_2})
  if(NOT dir)
    continue() # a build this machine does not make
  endif()
  set(folder VOVIDI01-${VERSION}-${name})
  # What `cmake --install` puts in place, and what only the archives hold
  # (the Python package's source).
  foreach(only IN ITEMS "" "--component;archive")
    execute_process(
      COMMAND ${CMAKE_COMMAND} --install ${dir} --prefix ${stage}/${folder}
              --strip ${only}
      OUTPUT_QUIET RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "cannot install ${dir} ${only}")
    endif()
  endforeach()
  if(name MATCHES "^win")
    set(archive ${folder}.zip)
    set(flags cf)
    set(format --format=zip)
  else()
    set(archive ${folder}.tar.gz)
    set(flags cfz)
    set(format)
  endif()
  file(REMOVE ${OUTPUT}/${archive})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar ${flags} ${OUTPUT}/${archive} ${format} ${folder}
    WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot make ${archive}")
  endif()
  file(SHA256 ${OUTPUT}/${archive} sum)
  string(APPEND sums "${sum}  ${archive}\n")
  message(STATUS "${OUTPUT}/${archive}")
endforeach()
file(WRITE ${OUTPUT}/SHA256SUMS "${sums}")
file(REMOVE_RECURSE ${stage})
