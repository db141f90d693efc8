# Makes the release archives from the build folders:
#   cmake -DVERSION=1.0.1.4 -DDEBIAN_VERSION=1.0.1.4-3
#         -DPYTHON_VERSION=1.0.1.4.post3 -DOUTPUT=build/dist
#         -DBUILDS="linux-x86_64=build/linux;win32=build/win32;win64=build/win64;linux-aarch64=build/arm64;linux-armv7l=build/armhf"
#         [-DPYTHON=/usr/bin/python3 [-DDEB_BUILD=build/deb]]
#         -P packaging/dist.cmake
# Each archive holds what `cmake --install` puts in place for that build, in
# one folder VOVIDI01-<version>-<build>. With PYTHON (one that has Debian's
# build, setuptools and wheel), also the Python wheels (wheels.py), and with
# DEB_BUILD, a folder for a build of their own, the Debian packages
# (debs.py). SHA256SUMS lists them all.
foreach(required VERSION DEBIAN_VERSION PYTHON_VERSION OUTPUT BUILDS)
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

# Runs a script of this folder that makes packages and prints the path of
# each, one a line; the paths join the list of packages.
macro(make_packages what script)
  execute_process(
    COMMAND ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${script} ${ARGN}
    OUTPUT_VARIABLE made OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot make ${what}")
  endif()
  string(REPLACE "\n" ";" made "${made}")
  list(APPEND packages ${made})
endmacro()

# The Python wheels, each with the library of its build as the archive has
# it (stripped; for Windows the release's very DLLs).
set(packages "")
if(PYTHON)
  set(libraries "")
  foreach(build IN LISTS BUILDS)
    string(REGEX MATCH "^([^=]+)=(.*)$" matched "${build}")
    set(name ${CMAKE_MATCH_1})
    set(folder ${stage}/VOVIDI01-${VERSION}-${name})
    if(NOT CMAKE_MATCH_2)
      continue()
    elseif(name MATCHES "^linux")
      list(APPEND libraries --linux ${folder}/lib/libVOVIDI01.so.${VERSION})
    else()
      list(APPEND libraries --${name} ${folder}/bin/VOVIDI01.dll)
    endif()
  endforeach()
  make_packages("the wheels" wheels.py
                --source ${CMAKE_CURRENT_LIST_DIR}/../wrappers/python
                --version ${PYTHON_VERSION} --out ${OUTPUT} ${libraries})
endif()

# The Debian packages, from a build of their own under /usr (debs.py), for
# each Linux machine built here (DEB_BUILD, DEB_BUILD-arm64, ...).
if(PYTHON AND DEB_BUILD)
  file(GLOB old ${OUTPUT}/*.deb)
  if(old)
    file(REMOVE ${old})
  endif()
  foreach(build IN LISTS BUILDS)
    string(REGEX MATCH "^linux-([^=]+)=(.+)$" matched "${build}")
    if(NOT matched)
      continue()
    elseif(CMAKE_MATCH_1 STREQUAL "aarch64")
      set(cross --arch arm64 --build ${DEB_BUILD}-arm64)
    elseif(CMAKE_MATCH_1 STREQUAL "armv7l")
      set(cross --arch armhf --build ${DEB_BUILD}-armhf)
    else()
      set(cross --build ${DEB_BUILD})
    endif()
    make_packages("the Debian packages of ${CMAKE_MATCH_1}" debs.py
                  --source ${CMAKE_CURRENT_LIST_DIR}/.. --version ${VERSION}
                  --debian-version ${DEBIAN_VERSION} --out ${OUTPUT} ${cross})
  endforeach()
endif()

foreach(package IN LISTS packages)
  cmake_path(GET package FILENAME file)
  file(SHA256 ${package} sum)
  string(APPEND sums "${sum}  ${file}\n")
  message(STATUS "${package}")
endforeach()

file(WRITE ${OUTPUT}/SHA256SUMS "${sums}")
file(REMOVE_RECURSE ${stage})
