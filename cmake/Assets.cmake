# Binary assets (artwork, fonts, the factory preset archive) embedded in the instrument.
file(GLOB VNX_ASSET_FILES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.png
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.ttf
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.zip)

if(VNX_ASSET_FILES)
    juce_add_binary_data(VornexAssets NAMESPACE VornexAssets HEADER_NAME VornexAssets.h SOURCES ${VNX_ASSET_FILES})
    # JUCE regenerates the embedded data only when the list of files changes; make it follow
    # the files' contents too, so a redrawn image or rebuilt font reaches the build.
    add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_VornexAssets/JuceLibraryCode/BinaryData1.cpp"
        APPEND DEPENDS ${VNX_ASSET_FILES})
    set_target_properties(VornexAssets PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(VORNEX PRIVATE VornexAssets)
    target_compile_definitions(VORNEX PUBLIC VNX_HAS_ASSETS=1)
endif()
