# Use ccache when it is there. JUCE's core embeds __DATE__/__TIME__, so ccache must be told
# to ignore time macros or it never hits on it.
find_program(VNX_CCACHE ccache)
if(VNX_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime ${VNX_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime ${VNX_CCACHE})
endif()
