# Executables that use the instrument's code (tests, renderer, benchmark) link the shared-code
# static library, which already holds the compiled JUCE modules, and borrow its include
# directories and compile definitions instead of compiling JUCE a second time.
add_library(vnx_shared_usage INTERFACE)
target_link_libraries(vnx_shared_usage INTERFACE VORNEX)
target_include_directories(vnx_shared_usage INTERFACE
    $<TARGET_PROPERTY:VORNEX,INCLUDE_DIRECTORIES>)
target_compile_definitions(vnx_shared_usage INTERFACE
    $<TARGET_PROPERTY:VORNEX,COMPILE_DEFINITIONS>)
