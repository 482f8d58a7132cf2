# The maker's origins and the update signing key are build settings: one place, no literals in code.
# A test build may point them at loopback servers; a release build keeps these values.
set(KESTRUNE_SIGNIN_ORIGIN "https://auth.kestrune.dev" CACHE STRING "Origin of the sign-in service")
set(KESTRUNE_API_ORIGIN "https://api.kestrune.dev" CACHE STRING "Origin of the maker's API service")
set(KESTRUNE_WEBSITE_ORIGIN "https://kestrune.dev" CACHE STRING "Origin of the maker's web site")
set(KESTRUNE_UPDATE_ORIGIN "https://updates.kestrune.dev" CACHE STRING "Origin of the update feed")
set(KESTRUNE_GITHUB_CLIENT_ID "Iv1.kestrune0desktop" CACHE STRING "OAuth client id of the GitHub application devices are authorised for")
set(KESTRUNE_UPDATE_PUBKEY "" CACHE STRING "Base64 minisign public key that update packages must be signed with")
if(KESTRUNE_UPDATE_PUBKEY STREQUAL "")
  file(READ ${CMAKE_CURRENT_LIST_DIR}/../manifest/update-public-key.b64 KESTRUNE_UPDATE_PUBKEY)
  string(STRIP "${KESTRUNE_UPDATE_PUBKEY}" KESTRUNE_UPDATE_PUBKEY)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/../manifest/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/kestrune/build_settings.h @ONLY)
