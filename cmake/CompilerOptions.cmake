# Warning and sanitizer flags shared by every target of the project.
add_library(kestrune_compiler_options INTERFACE)
target_compile_options(kestrune_compiler_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  # Designated initializers leave the other members at their defaults on purpose.
  -Wno-missing-field-initializers)
# Line tables are all that backtraces and sanitizer reports need; full debug information made each
# build tree several gigabytes, more than a small machine's disk has room for next to the other.
target_compile_options(kestrune_compiler_options INTERFACE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
if(KESTRUNE_WARNINGS_AS_ERRORS)
  target_compile_options(kestrune_compiler_options INTERFACE -Werror)
endif()
if(KESTRUNE_SANITIZE)
  target_compile_options(kestrune_compiler_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kestrune_compiler_options INTERFACE -fsanitize=address,undefined)
  # A position-independent program has every pointer of the sanitizer's global metadata relocated
  # at each start: half a second for each test process and each program a test starts. This build is
  # only for tests, so its programs load at a fixed address.
  target_link_options(kestrune_compiler_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# Thin archives name the object files instead of copying them: the libraries are linked only into
# this build's own programs, and a copy of every object doubled the size of each build tree.
foreach(language C CXX)
  set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
