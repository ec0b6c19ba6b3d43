# The app's version, written once in project(): a generated header gives it to the host's sources (the update
# check, the user agent) and the demo service. It sits in a folder of its own, apart from the deployment
# values, which only the net folder may see.
set(TESMAR_VERSION_DIR "${CMAKE_BINARY_DIR}/generated/version")
configure_file("${CMAKE_CURRENT_LIST_DIR}/version.h.in" "${TESMAR_VERSION_DIR}/version.h" @ONLY)
