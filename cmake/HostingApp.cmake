# vnx_add_hosting_app(TARGET PRODUCT FORMATS VST3 [LV2])
# A console program with its own copy of the JUCE modules, built with plug-in hosting for the
# given formats: the programs that load the BUILT bundles as a host does (host tests, the
# side-by-side benchmark). Sources, further definitions and libraries are the caller's.
function(vnx_add_hosting_app target product)
    cmake_parse_arguments(ARG "" "" "FORMATS" ${ARGN})
    juce_add_console_app(${target} PRODUCT_NAME "${product}")
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../src)
    target_compile_definitions(${target} PRIVATE
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0)
    foreach(format IN LISTS ARG_FORMATS)
        target_compile_definitions(${target} PRIVATE JUCE_PLUGINHOST_${format}=1)
    endforeach()
    target_link_libraries(${target} PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_recommended_config_flags)
endfunction()
