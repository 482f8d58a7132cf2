# Warning and sanitizer flags shared by every target of the project.
add_library(kestrune_compiler_options INTERFACE)
target_compile_options(kestrune_compiler_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  # Designated initializers leave the other members at their defaults on purpose.
  -Wno-missing-field-initializers)
if(KESTRUNE_WARNINGS_AS_ERRORS)
  target_compile_options(kestrune_compiler_options INTERFACE -Werror)
endif()
if(KESTRUNE_SANITIZE)
  target_compile_options(kestrune_compiler_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kestrune_compiler_options INTERFACE -fsanitize=address,undefined)
endif()
