# Settings of the build that belong to the service. The defaults sit under the reserved .example
# domain until the service's real values are known; nothing at run time can change them.
set(OSTREVANE_SERVICE_HOST "api.ostrevane.example" CACHE STRING "service host (API, manifest, account page, downloads)")
set(OSTREVANE_LINK_HOST "link.ostrevane.example" CACHE STRING "activation-link host")
set(OSTREVANE_ACTIVATION_PREFIX "OSTRA_" CACHE STRING "six-character activation-code prefix")
set(OSTREVANE_TOKEN_PREFIX "OSTRT_" CACHE STRING "six-character device-token prefix")
set(OSTREVANE_STATE_ENTROPY "Ostrevane user state protection" CACHE STRING "31-byte data-protection phrase")
set(OSTREVANE_PLATFORM_WORD "Linux" CACHE STRING "the word that names the platform in user texts")
set(OSTREVANE_MANIFEST_PATH "/update/linux.json" CACHE STRING "update manifest path on the service host")
set(OSTREVANE_INSTALLER_SUFFIX ".deb" CACHE STRING "installer file suffix")
# The program's version is the project's; the code is what update manifests compare.
set(OSTREVANE_VERSION_CODE 60 CACHE STRING "version code of this build")

foreach(pair "OSTREVANE_ACTIVATION_PREFIX;6" "OSTREVANE_TOKEN_PREFIX;6" "OSTREVANE_STATE_ENTROPY;31")
  list(GET pair 0 var)
  list(GET pair 1 len)
  string(LENGTH "${${var}}" actual)
  if(NOT actual EQUAL len)
    message(FATAL_ERROR "${var} must be ${len} bytes, not ${actual}")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${PROJECT_BINARY_DIR}/generated/ostrevane/build_settings.h @ONLY)
