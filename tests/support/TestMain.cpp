// Test entry point: a private HOME per process, then one JUCE initialiser for all tests.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <string>

int main (int argc, char** argv)
{
    if (std::getenv ("VNX_KEEP_HOME") == nullptr)
    {
        std::string templ = "/tmp/vornex-test-home-XXXXXX";
        if (const char* dir = mkdtemp (templ.data()))
        {
            setenv ("HOME", dir, 1);
            unsetenv ("XDG_CONFIG_HOME");
            unsetenv ("XDG_DOCUMENTS_DIR");
        }
    }

    // The tests render headless. Without DISPLAY the framework falls back to ":0.0", so a stray X
    // server there (one another test started, say) would be joined and could take the process
    // down when it exits; a display name that cannot exist keeps every run headless.
    if (std::getenv ("VNX_TEST_USE_DISPLAY") == nullptr)
        setenv ("DISPLAY", ":vornex-headless", 1);

    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int result = RUN_ALL_TESTS();

    if (std::getenv ("VNX_KEEP_HOME") == nullptr)
        juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})).deleteRecursively();

    return result;
}
