# The LV2 bundle's description. JUCE writes manifest.ttl, dsp.ttl and ui.ttl after building the
# LV2 library by running a helper target named juce_lv2_helper, which it only creates when no
# target of that name exists. This file defines it first (include it before juce_add_plugin):
# tools/lv2/Lv2Describe.cpp asks the wrapper for the files as JUCE's helper does, with a
# temporary home folder, then corrects them from the parameter table (src/engine/Parameters.h).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING AND NOT TARGET juce_lv2_helper)
    add_executable(juce_lv2_helper ${CMAKE_CURRENT_LIST_DIR}/../tools/lv2/Lv2Describe.cpp)
    set_target_properties(juce_lv2_helper PROPERTIES OUTPUT_NAME vornex-lv2-describe
                                                     RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    # the table and the plug-in's defines only; vnx_shared_usage is defined further down
    target_link_libraries(juce_lv2_helper PRIVATE vnx_shared_usage ${CMAKE_DL_LIBS})
endif()
