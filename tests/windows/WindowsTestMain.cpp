// Entry point of the Windows host tests, run under Wine in a private prefix (its Documents and
// application-data folders belong to the test run). One JUCE initialiser for all tests.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
