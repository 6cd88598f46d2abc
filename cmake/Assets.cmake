# Binary assets (artwork, fonts, the factory preset archive) embedded in the instrument.
file(GLOB VNX_ASSET_FILES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.png
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.ttf
    ${CMAKE_CURRENT_SOURCE_DIR}/assets/*.zip)

if(VNX_ASSET_FILES)
    juce_add_binary_data(VornexAssets NAMESPACE VornexAssets HEADER_NAME VornexAssets.h SOURCES ${VNX_ASSET_FILES})
    set_target_properties(VornexAssets PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(VORNEX PRIVATE VornexAssets)
    target_compile_definitions(VORNEX PUBLIC VNX_HAS_ASSETS=1)
endif()
