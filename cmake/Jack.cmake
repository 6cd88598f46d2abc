# The standalone program speaks JACK as well as ALSA. JUCE loads libjack at run time, so only
# the headers are needed to build (libjack-jackd2-dev); without a JACK server it offers ALSA.
# (Linux only: the Windows build has no JACK headers and its standalone uses Windows audio.)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_compile_definitions(VORNEX PUBLIC JUCE_JACK=1)
endif()
