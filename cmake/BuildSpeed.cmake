# ccache, where it is installed: its cache sits outside the clone (ccache's own folder in the
# user's home), so a later build on this machine reuses what an earlier one compiled. Paths are taken
# relative to the clone and its folder is left out of the hash, so another clone can hit it too.
# ccache caches compiles that use a precompiled header (below) only when it may be sloppy about the
# header's defines and time macros, which no source of this project uses.
option(KESTRUNE_USE_CCACHE "Compile through ccache when it is installed" ON)
find_program(KESTRUNE_CCACHE ccache)
if(KESTRUNE_USE_CCACHE AND KESTRUNE_CCACHE)
  set(kestrune_compiler_launcher env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${KESTRUNE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${kestrune_compiler_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrune_compiler_launcher})
endif()

# Unity builds: each target's sources are compiled in batches, one translation unit per batch, so
# the heavy headers are parsed and their templates instantiated once per batch instead of once per
# file. Names private to a source file must therefore differ from those of the other sources of
# its target.
option(KESTRUNE_UNITY_BUILD "Compile each target's sources in batches" ON)
if(KESTRUNE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  # Sixteen sources a batch: the server's library took 16 % less compiler time than with eight (657
  # against 782 CPU-s), and still has more batches than a large machine has cores.
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # A source included into its batch counts as a header to this warning, so a class of it that
  # holds a type private to that source would be reported though nothing else can see either.
  target_compile_options(kestrune_compiler_options INTERFACE -Wno-subobject-linkage)
endif()

# Precompiled headers: nlohmann/json and the standard headers most sources include are parsed once
# per build instead of once per batch and per file a developer recompiles (json.hpp alone took two
# seconds of a route file's five or six; loading them precompiled takes under one). A precompiled
# header serves only compiles with the macros it was built with (-pthread defines one), so one is
# built for each group of targets that compile alike, by the group's lowest target, and the others
# reuse it.
option(KESTRUNE_PRECOMPILED_HEADERS "Precompile the headers most sources include" ON)
set(kestrune_precompiled_headers
  <algorithm> <array> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <set> <string> <string_view> <vector> <nlohmann/json.hpp>)
# kestrune_precompile_headers(<target>) builds the headers for <target>;
# kestrune_precompile_headers(<target> REUSE_FROM <owner>) compiles <target> with those of <owner>.
function(kestrune_precompile_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REUSE_FROM" "")
  if(NOT KESTRUNE_PRECOMPILED_HEADERS)
    return()
  endif()
  if(arg_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${arg_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${kestrune_precompiled_headers})
  endif()
endfunction()
