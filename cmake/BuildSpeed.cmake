# ccache, where it is installed: its cache sits outside the clone (ccache's own folder in the
# user's home), so a later build on this machine, in any clone, reuses what an earlier one compiled.
# Paths are taken relative to the clone and its folder is left out of the hash for the same reason;
# the precompiled headers need the sloppiness ccache documents for them.
option(KESTRUNE_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(KESTRUNE_CCACHE ccache)
if(KESTRUNE_USE_CCACHE AND KESTRUNE_CCACHE)
  set(kestrune_compiler_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${KESTRUNE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${kestrune_compiler_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrune_compiler_launcher})
endif()

# Precompiled headers: the standard library and JSON headers nearly every file includes, and per
# kind of target the heavy third-party headers it uses. Parsing them again in each file cost more
# than compiling the file's own code. Only headers outside the project go in, so editing a project
# header never rebuilds a whole target's precompiled header.
option(KESTRUNE_PRECOMPILE_HEADERS "Precompile the heavy third-party headers" ON)
set(kestrune_common_precompiled_headers
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <string> <string_view> <thread> <vector> <nlohmann/json.hpp>)
set(kestrune_server_precompiled_headers
  <boost/asio/any_io_executor.hpp> <boost/beast/http/message.hpp> <boost/beast/http/string_body.hpp>)
set(kestrune_network_precompiled_headers
  <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/beast/core.hpp> <boost/beast/http.hpp>
  <boost/beast/websocket.hpp>)
set(kestrune_test_precompiled_headers <gtest/gtest.h> <gmock/gmock.h>)
set(kestrune_desktop_precompiled_headers <gtk/gtk.h> <webkit2/webkit2.h>)

# kestrune_precompile_headers(<target> [SERVER] [NETWORK] [TEST] [DESKTOP]): the common set plus the
# named ones, for a target whose sources are all C++.
function(kestrune_precompile_headers target)
  if(NOT KESTRUNE_PRECOMPILE_HEADERS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 extra "SERVER;NETWORK;TEST;DESKTOP" "" "")
  set(headers ${kestrune_common_precompiled_headers})
  foreach(kind SERVER NETWORK TEST DESKTOP)
    if(extra_${kind})
      string(TOLOWER ${kind} kind_name)
      list(APPEND headers ${kestrune_${kind_name}_precompiled_headers})
    endif()
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Unity builds: each target's sources are compiled in batches, one translation unit per batch, so
# the heavy headers are parsed and their templates instantiated once per batch instead of once per
# file. Names private to a source file must therefore differ from those of the other sources of
# its target.
option(KESTRUNE_UNITY_BUILD "Compile each target's sources in batches" ON)
if(KESTRUNE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A source included into its batch counts as a header to this warning, so a class of it that
  # holds a type private to that source would be reported though nothing else can see either.
  target_compile_options(kestrune_compiler_options INTERFACE -Wno-subobject-linkage)
endif()
