# The network ports' pure code: their names and the telnet they speak.
# Included by whatever builds it: the network device, the unit tests and
# the fuzz target of the telnet codec.
set(VOVIDI_NETWORK_PURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/port_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/telnet.cpp)

# And the network device over the platform's TCP connection: the library
# builds it over its platform, the unit tests and the fuzz target over the
# fake network.
set(VOVIDI_NETWORK_DEVICE_SOURCES ${VOVIDI_NETWORK_PURE_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/network_port.cpp)
