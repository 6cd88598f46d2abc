# Installing like a Linux package: `cmake --install build` (prefix /usr/local unless
# CMAKE_INSTALL_PREFIX or --prefix says otherwise) puts the plug-in bundles where hosts look for
# system-wide plug-ins and the programs on the PATH:
#   lib/vst3/VORNEX.vst3   lib/lv2/VORNEX.lv2   bin/VORNEX   bin/vornex-render
#   share/doc/vornex/LICENSE
# Building alone installs nothing anywhere; `tools/vornex.sh demo` copies the bundles into the
# user's own plug-in folders (~/.vst3, ~/.lv2).
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:VORNEX_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:VORNEX_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(TARGETS VORNEX_Standalone vornex-render RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/vornex)
