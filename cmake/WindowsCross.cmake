# The Windows deliverables from the main build (-DVNX_WINDOWS=ON). A second build tree,
# windows/, configured with the MinGW toolchain file, builds VORNEX.vst3, VORNEX.exe and the
# Windows host tests (cmake/WindowsBuild.cmake); the tests below run them under Wine, in a
# private Wine prefix made once per test run (CTest label "windows").
find_program(VNX_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(VNX_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
find_program(VNX_WINE64 wine64 PATHS /usr/lib/wine)
if(NOT VNX_MINGW_CXX OR NOT VNX_MINGW_OBJDUMP)
    message(FATAL_ERROR "VNX_WINDOWS needs g++-mingw-w64-x86-64-posix (tools/vornex.sh installs it)")
endif()

# The Windows tree runs its own build tool; this caps its parallel jobs (tools/vornex.sh passes JOBS).
include(ProcessorCount)
ProcessorCount(VNX_CORES)
set(VNX_WINDOWS_JOBS ${VNX_CORES} CACHE STRING "Parallel jobs of the Windows build")

set(VNX_WIN_DIR ${CMAKE_BINARY_DIR}/windows)
include(ExternalProject)
ExternalProject_Add(vnx_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${VNX_WIN_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/MinGW64.toolchain.cmake
               -DCMAKE_BUILD_TYPE=Release
               -DVNX_BUILD_TESTS=${VNX_BUILD_TESTS}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${VNX_WIN_DIR} -j ${VNX_WINDOWS_JOBS}
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD TRUE)

# It starts once the Linux plug-ins are built (the instrument's code and JUCE compiled once), so
# the two trees mostly do not compile side by side and the build keeps near its job count.
add_dependencies(vnx_windows VORNEX_Standalone VORNEX_VST3 VORNEX_LV2)

set(VNX_WIN_VST3 ${VNX_WIN_DIR}/VORNEX_artefacts/Release/VST3/VORNEX.vst3)
set(VNX_WIN_EXE ${VNX_WIN_DIR}/VORNEX_artefacts/Release/Standalone/VORNEX.exe)

if(VNX_BUILD_TESTS)
    if(NOT VNX_WINE64)
        message(FATAL_ERROR "the Windows tests need wine64 (tools/vornex.sh installs it)")
    endif()
    set(scripts ${PROJECT_SOURCE_DIR}/tests/windows)
    set(prefix ${CMAKE_BINARY_DIR}/windows-wine/prefix)

    add_test(NAME windows.exports COMMAND bash ${scripts}/check_exports.sh ${VNX_MINGW_OBJDUMP} ${VNX_WIN_VST3} ${VNX_WIN_EXE})

    add_test(NAME windows.wine_prefix COMMAND bash ${scripts}/wine_prefix.sh ${prefix})
    add_test(NAME windows.wine_stop COMMAND bash ${scripts}/wine_prefix.sh ${prefix} stop)
    add_test(NAME windows.host COMMAND bash ${scripts}/wine_run.sh ${prefix} ${VNX_WIN_DIR}/bin/vornex_win_host_tests.exe)
    add_test(NAME windows.standalone
        COMMAND bash ${scripts}/standalone_wine.sh ${prefix} ${VNX_WIN_EXE}
                "$<GENEX_EVAL:$<TARGET_PROPERTY:VORNEX_Standalone,JUCE_PLUGIN_ARTEFACT_FILE>>")

    set_tests_properties(windows.wine_prefix PROPERTIES FIXTURES_SETUP vnx_wine TIMEOUT 300)
    set_tests_properties(windows.wine_stop PROPERTIES FIXTURES_CLEANUP vnx_wine TIMEOUT 60)
    # One prefix, one program at a time: the tests end the prefix's Wine processes when done.
    set_tests_properties(windows.host windows.standalone PROPERTIES
        FIXTURES_REQUIRED vnx_wine RESOURCE_LOCK vnx_wine_prefix TIMEOUT 300)
    set_tests_properties(windows.exports windows.wine_prefix windows.wine_stop windows.host windows.standalone
        PROPERTIES LABELS windows)
endif()
