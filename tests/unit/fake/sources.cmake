# The fake platform's files, one for each concern of the platform layer, for
# the unit tests and the fuzz target alike.
set(VOVIDI_FAKE_PLATFORM_SOURCES)
foreach(concern IN ITEMS platform clock device network process environment
                trace_sink)
  list(APPEND VOVIDI_FAKE_PLATFORM_SOURCES
       ${CMAKE_SOURCE_DIR}/tests/unit/fake/${concern}.cpp)
endforeach()
