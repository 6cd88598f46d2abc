/*
 * Hands the UTF-8 arguments after the program name to runCommandLine, with JUCE initialised.
 */
#include "RenderCli.h"

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::ScopedJuceInitialiser_GUI juceInit;
    return vnx::render::runCommandLine (args);
}
