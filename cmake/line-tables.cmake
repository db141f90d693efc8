# Line tables (-g1) instead of full debug information where the build type
# asks for -g, for the code of a folder that includes this: the tests' own
# and yaml-cpp's. A sanitizer's report, a failed assertion's backtrace and a
# fuzz run's crash still name the file and line; compiling and linking the
# test programs takes about a fifth less. The library, its simulation engine
# and the tools keep the build type's flags.
foreach(language IN ITEMS C CXX)
  foreach(type IN ITEMS RELWITHDEBINFO DEBUG)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2"
           CMAKE_${language}_FLAGS_${type} "${CMAKE_${language}_FLAGS_${type}}")
  endforeach()
endforeach()
