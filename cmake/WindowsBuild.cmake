# The Windows tree (configured with cmake/MinGW64.toolchain.cmake): VORNEX.vst3 and VORNEX.exe,
# plus the host test that runs under Wine. Included by the top-level CMakeLists.txt after the
# instrument target is defined.
#
# Debian's JUCE uses the system libpng and libjpeg, and there are no MinGW builds of them; the
# few functions its image loaders call come from src/shells/windows/ImageCodecs.c over
# stb_image. The loaders are compiled against the libpng and libjpeg headers of the build
# machine, copied into a folder of their own so no other host header leaks into the build.
set(VNX_IMAGE_HEADERS ${CMAKE_BINARY_DIR}/vnx_image_headers)
foreach(header png.h pngconf.h pnglibconf.h jpeglib.h jmorecfg.h jerror.h jpegint.h jconfig.h)
    find_file(VNX_HEADER_${header} ${header}
        PATHS /usr/include /usr/include/x86_64-linux-gnu
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT VNX_HEADER_${header})
        message(FATAL_ERROR "${header} not found: install libpng-dev and libjpeg-dev")
    endif()
    configure_file(${VNX_HEADER_${header}} ${VNX_IMAGE_HEADERS}/${header} COPYONLY)
endforeach()

find_path(VNX_STB_DIR stb_image.h PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VNX_STB_DIR)
    message(FATAL_ERROR "stb_image.h not found: install libstb-dev")
endif()

add_library(vnx_image_codecs STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/shells/windows/ImageCodecs.c)
target_include_directories(vnx_image_codecs PRIVATE ${VNX_IMAGE_HEADERS})
target_include_directories(vnx_image_codecs SYSTEM PRIVATE ${VNX_STB_DIR})

# Everything that compiles JUCE's graphics module gets the image headers, the codecs and zlib.
add_library(vnx_windows_juce INTERFACE)
target_include_directories(vnx_windows_juce INTERFACE ${VNX_IMAGE_HEADERS})
target_link_libraries(vnx_windows_juce INTERFACE vnx_image_codecs z)
# No DirectWrite with MinGW: text goes through GDI. ASIO stays off (JUCE's default).
target_compile_definitions(vnx_windows_juce INTERFACE JUCE_USE_DIRECTWRITE=0 JUCE_ASIO=0)

target_link_libraries(VORNEX PUBLIC vnx_windows_juce)

# JUCE gives only the standalone program its version resource (company, product name, version);
# the VST3 module gets the same one, which Windows and hosts show for the file.
_juce_add_resources_rc(VORNEX VORNEX_VST3)

if(VNX_BUILD_TESTS)
    add_subdirectory(tests/windows)
endif()
