# The LV2 library's entry points are our own (src/shells/lv2/Lv2Entry.cpp): a layer that adds a
# control port per parameter, runs plain blocks itself (Lv2BlockPath.cpp) and forwards everything
# else to the framework's LV2 wrapper. The wrapper's exported descriptors are renamed in its own
# source file only, so its code is used unchanged and our lv2_descriptor and lv2ui_descriptor are
# the ones hosts find.
if(TARGET VORNEX_LV2)
    target_sources(VORNEX_LV2 PRIVATE ${PROJECT_SOURCE_DIR}/src/shells/lv2/Lv2Entry.cpp
                                      ${PROJECT_SOURCE_DIR}/src/shells/lv2/Lv2BlockPath.cpp)
    target_include_directories(VORNEX_LV2 PRIVATE ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/LV2_SDK/lv2)
    set_source_files_properties(${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp
        TARGET_DIRECTORY VORNEX_LV2
        PROPERTIES COMPILE_DEFINITIONS "lv2_descriptor=juce_lv2_descriptor;lv2ui_descriptor=juce_lv2ui_descriptor")
endif()

# The description is written after each link of the library (the wrapper's post-build step runs
# juce_lv2_helper, cmake/Lv2Description.cmake): a changed description writer relinks it too.
if(TARGET VORNEX_LV2 AND TARGET juce_lv2_helper)
    set_property(TARGET VORNEX_LV2 APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:juce_lv2_helper>)
endif()
