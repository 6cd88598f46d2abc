// An LV2 plug-in run the way a lean host runs it: its library's own descriptor, called through
// lilv, with every port connected once, the notes of the block in its input sequence and
// nothing else. What such a run costs is the plug-in's own work, without the framework host's
// work around every block (its ports, parameter flags and time position).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vnx::bench
{

/** What one block carries: note-ons and note-offs at their offsets. */
struct DirectNote
{
    int offset;
    int note;
    bool on;
};

class DirectLv2
{
public:
    /** Loads the bundle (a folder) and finds the plug-in; valid() says whether it did. */
    DirectLv2 (const std::string& bundleFolder, const std::string& uri);
    ~DirectLv2();

    bool valid() const noexcept;

    /** A fresh instance at this rate, its control inputs at their defaults but for the values
        named (port symbol, value); false when a symbol is unknown or the plug-in would not
        start. The instance runs blocks of up to maxBlock samples. */
    bool start (double rate, int maxBlock, const std::vector<std::pair<std::string, float>>& controls);

    /** One block: the notes go to the plug-in's MIDI input, in their order. */
    void runBlock (int numSamples, const DirectNote* notes, int numNotes) noexcept;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vnx::bench
