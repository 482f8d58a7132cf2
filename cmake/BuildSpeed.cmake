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
