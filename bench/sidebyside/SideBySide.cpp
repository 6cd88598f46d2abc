// vornex-sidebyside: the built VORNEX (VST3 and LV2) and a peer synth plug-in (mda JX10, LV2)
// loaded through JUCE's plug-in hosting as a host loads them, rendering the same workloads in
// interleaved rounds. Prints each real-time factor (best round) and the ratios against the peer,
// then the median over the rounds of the ratios formed within each round.
//
// The rows "lv2-direct" and "jx10-direct" run the same two LV2 libraries without the framework's
// host (DirectLv2.h), as a lean host runs them: what they show is each plug-in's own cost, and
// the difference from the "lv2" and "jx10" rows is what the framework's host adds to every block.
//
//   vornex-sidebyside [--rounds N] [--seconds S] [--only NAME] [--count] [--rows A,B,...]
//                     [--vst3 BUNDLE] [--lv2 BUNDLE]
//
// --vst3 and --lv2 load other VORNEX bundles than the build's (an older build, to compare).
// --only renders one row (e.g. "vst3/held") once; --count renders it once between the
// callgrind toggles, for instruction counts (valgrind --tool=callgrind --collect-atstart=no
// --toggle-collect=vnxTimedRender ...). --rows renders only the rows named, in interleaved rounds,
// and prints each one's best round and, for each row after the first, the median over the rounds
// of its cost against the first row's (e.g. "lv2/held,lv2/idle").
#include <juce_audio_processors/juce_audio_processors.h>
#include "engine/Parameters.h"   // the table only (constexpr), no instrument code is linked
#include "DirectLv2.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr const char* kPeerUri = "http://drobilla.net/plugins/mda/JX10";
constexpr const char* kPeerBundle = "/usr/lib/lv2/mda.lv2";

double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

//==============================================================================
struct Plugin
{
    juce::String name;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool vornex = false;
    bool vst3 = false;
    std::unique_ptr<vnx::bench::DirectLv2> direct;   // instead of instance: run without the framework's host
};

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (juce::VST3PluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);
    if (found.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*found[0], kRate, 64, error);
}

std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::LV2PluginFormat& format, const juce::File& bundleFolder,
                                                    const juce::String& uri)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& id : format.searchPathsForPlugins (juce::FileSearchPath (bundleFolder.getFullPathName()), true, false))
        if (id == uri)
            format.findAllTypesForFile (found, id);
    if (found.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*found[0], kRate, 64, error);
}

/** Sets a VORNEX parameter to a plain value, as a host does (normalised). */
bool setVornexParam (Plugin& p, const char* id, float plain)
{
    const vnx::ParamSpec* spec = nullptr;
    for (const auto& s : vnx::kParamSpecs)
        if (juce::String (s.id) == id)
            spec = &s;
    if (spec == nullptr)
        return false;

    // The VST3 names a parameter by the hash of its id; the LV2's parameters are control ports,
    // which the framework's LV2 hosting names "sym:" and the port symbol (the id); older LV2
    // builds (--lv2) had them as properties named by their URI.
    const auto hostId = p.vst3 ? juce::String ((int) ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu))
                               : juce::String ("sym:") + id;
    const auto oldLv2Id = juce::String (":urn:hollowtide:vornex:") + id;
    for (auto* param : p.instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (param))
            if (hosted->getParameterID() == hostId || (! p.vst3 && hosted->getParameterID().endsWith (oldLv2Id)))
            {
                param->setValueNotifyingHost ((plain - (float) spec->minValue) / (float) (spec->maxValue - spec->minValue));
                return true;
            }
    return false;
}

/** A parameter the benchmark cannot find would leave a workload other than the one it names:
    it stops the run. */
void setVornexParamOrExit (Plugin& p, const char* id, float plain)
{
    if (! setVornexParam (p, id, plain))
    {
        std::fprintf (stderr, "vornex-sidebyside: the %s build has no parameter \"%s\"\n", p.vst3 ? "VST3" : "LV2", id);
        std::exit (2);
    }
}

//==============================================================================
enum class Load { held, changes, idle };

struct Workload
{
    const char* name;
    Load load;
    int blockSize;
    bool worstPatch;
};

constexpr Workload kWorkloads[] {
    { "held",       Load::held,    64,   false },   // six-note chord held
    { "changes",    Load::changes, 64,   false },   // a new six-note chord every 250 ms
    { "worst",      Load::held,    64,   true  },   // resonance 127, chorus II, satch, delay, reverb at full
    { "held-16",    Load::held,    16,   false },
    { "held-1024",  Load::held,    1024, false },
    { "idle",       Load::idle,    64,   false },   // nothing sounding
};

constexpr int kChords[4][6] { { 48, 55, 60, 64, 67, 72 }, { 45, 52, 57, 60, 64, 69 },
                              { 41, 48, 53, 57, 60, 65 }, { 43, 50, 55, 59, 62, 67 } };

/** The parameters a workload's patch sets apart from the defaults, by id (VORNEX's only). */
std::vector<std::pair<std::string, float>> patchChanges (bool worst)
{
    // The default patch, played as plain notes.
    std::vector<std::pair<std::string, float>> changes { { "key_on", 0.0f } };
    if (worst)
    {
        changes.emplace_back ("vcf_res", 127.0f);
        changes.emplace_back ("chorus", 2.0f);
        for (const char* id : { "satch", "del_mix", "del_fb", "rev_mix", "rev_time", "rev_size" })
            changes.emplace_back (id, 127.0f);
    }
    return changes;
}

void setPatch (Plugin& p, bool worst)
{
    if (! p.vornex)
        return;
    for (const auto& s : vnx::kParamSpecs)
        setVornexParamOrExit (p, s.id, (float) s.defaultValue);
    for (const auto& [id, value] : patchChanges (worst))
        setVornexParamOrExit (p, id.c_str(), value);
}

/** The notes of the workload's block at position (samples from its start), into notes;
    returns how many. chord is the workload's chord so far (-1 before the first). */
int notesOfBlock (const Workload& w, int64_t position, int& chord, vnx::bench::DirectNote (&notes)[12])
{
    static constexpr int changeEvery = (int) (0.25 * kRate);
    if (w.load == Load::idle)
        return 0;
    const int64_t next = chord < 0 ? 0 : (w.load == Load::changes ? (int64_t) (chord + 1) * changeEvery : INT64_MAX);
    if (next < position || next >= position + w.blockSize)
        return 0;

    const int offset = (int) (next - position);
    int count = 0;
    if (chord >= 0)
        for (int n : kChords[chord % 4])
            notes[count++] = { offset, n, false };
    ++chord;
    for (int n : kChords[chord % 4])
        notes[count++] = { offset, n, true };
    return count;
}

/** Renders one workload of the given length, a block at a time through runBlock (the block's
    notes and their count); the time it took is returned (CPU seconds of this thread, which
    includes writing the MIDI: a few events a second). Not inlined, so callgrind can count it
    on its own. */
template <typename RunBlock>
[[gnu::noinline]] double vnxTimedRender (const Workload& w, double seconds, RunBlock&& runBlock)
{
    const int blocks = (int) (seconds * kRate / w.blockSize);
    int64_t position = 0;
    int chord = -1;
    vnx::bench::DirectNote notes[12];
    // The thread's CPU clock is read around the whole run: read per block, its system call
    // would cost more than an idle block.
    const double start = threadSeconds();

    for (int b = 0; b < blocks; ++b)
    {
        runBlock (notes, notesOfBlock (w, position, chord, notes));
        position += w.blockSize;
    }
    return threadSeconds() - start;
}

/** One round of a workload from a fresh start: prepare, set the patch, render, release the
    notes and let them die so the next round starts equal. Returns the real-time factor. */
double runOnce (Plugin& p, const Workload& w, double seconds)
{
    if (p.direct != nullptr)
    {
        // A fresh instance: the patch is its ports' values from the start.
        if (! p.direct->start (kRate, w.blockSize, p.vornex ? patchChanges (w.worstPatch) : decltype (patchChanges (false)) {}))
        {
            std::fprintf (stderr, "vornex-sidebyside: %s would not start\n", p.name.toRawUTF8());
            std::exit (2);
        }
        p.direct->runBlock (w.blockSize, nullptr, 0);
        const double spent = vnxTimedRender (w, seconds, [&] (const vnx::bench::DirectNote* notes, int count) {
            p.direct->runBlock (w.blockSize, notes, count);
        });
        p.direct->stop();
        return spent > 0.0 ? seconds / spent : 0.0;
    }

    auto& plugin = *p.instance;
    plugin.releaseResources();
    plugin.setRateAndBufferSizeDetails (kRate, w.blockSize);
    plugin.prepareToPlay (kRate, w.blockSize);
    setPatch (p, w.worstPatch);

    juce::AudioBuffer<float> buffer (std::max (2, plugin.getTotalNumOutputChannels()), w.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);

    // One block to take the patch in before anything is timed.
    buffer.clear();
    plugin.processBlock (buffer, midi);

    const double spent = vnxTimedRender (w, seconds, [&] (const vnx::bench::DirectNote* notes, int count) {
        midi.clear();
        for (int i = 0; i < count; ++i)
            midi.addEvent (notes[i].on ? juce::MidiMessage::noteOn (1, notes[i].note, (juce::uint8) 100)
                                       : juce::MidiMessage::noteOff (1, notes[i].note),
                           notes[i].offset);
        plugin.processBlock (buffer, midi);
    });
    return spent > 0.0 ? seconds / spent : 0.0;
}

const Workload* findWorkload (const juce::String& name)
{
    for (const auto& w : kWorkloads)
        if (name == w.name)
            return &w;
    return nullptr;
}

} // namespace

int main (int argc, char** argv)
{
    // The framework falls back to display ":0" when DISPLAY is unset, and a plug-in's message
    // thread joined to some other program's X server ends the benchmark when that server goes
    // away. A display name that cannot exist keeps every library headless.
    if (getenv ("DISPLAY") == nullptr)
        setenv ("DISPLAY", ":vornex-headless", 1);

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto option = [&] (const char* name, const juce::String& fallback) {
        const int i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };
    const int rounds = std::max (1, option ("--rounds", "5").getIntValue());
    const double seconds = std::max (0.1, option ("--seconds", "10").getDoubleValue());
    const juce::String only = option ("--only", "");
    const bool count = args.contains ("--count");

    const auto vst3Path = option ("--vst3", VNX_VST3_PATH);
    const auto lv2Path = option ("--lv2", VNX_LV2_PATH);

    // A private HOME: the LV2 host loads every bundle in ~/.lv2 first, where an installed
    // VORNEX (another build) would stand in for ours; and the instrument installs its presets
    // into HOME's Documents folder.
    std::string home = "/tmp/vornex-sidebyside-home-XXXXXX";
    if (mkdtemp (home.data()) != nullptr)
    {
        setenv ("HOME", home.c_str(), 1);
        unsetenv ("XDG_CONFIG_HOME");
        unsetenv ("XDG_DOCUMENTS_DIR");
    }
    struct RemoveHome { std::string path; ~RemoveHome() { juce::File (path).deleteRecursively(); } } removeHome { home };

    juce::VST3PluginFormat vst3Format;
    juce::LV2PluginFormat lv2Format;

    std::vector<Plugin> plugins;
    plugins.push_back ({ "vst3", loadVst3 (vst3Format, vst3Path), true, true });
    plugins.push_back ({ "lv2", loadLv2 (lv2Format, juce::File (lv2Path).getParentDirectory(), "urn:hollowtide:vornex"), true, false });
    plugins.push_back ({ "jx10", loadLv2 (lv2Format, juce::File (kPeerBundle).getParentDirectory(), kPeerUri), false, false });
    plugins.push_back ({ "lv2-direct", nullptr, true, false, std::make_unique<vnx::bench::DirectLv2> (lv2Path.toStdString(), "urn:hollowtide:vornex") });
    plugins.push_back ({ "jx10-direct", nullptr, false, false, std::make_unique<vnx::bench::DirectLv2> (kPeerBundle, kPeerUri) });

    for (auto& p : plugins)
        if (p.direct != nullptr ? ! p.direct->valid() : p.instance == nullptr)
        {
            std::fprintf (stderr, "could not load %s\n", p.name.toRawUTF8());
            return 1;
        }

    if (only.isNotEmpty())
    {
        const auto pluginName = only.upToFirstOccurrenceOf ("/", false, false);
        const auto* w = findWorkload (only.fromFirstOccurrenceOf ("/", false, false));
        auto it = std::find_if (plugins.begin(), plugins.end(), [&] (const Plugin& p) { return p.name == pluginName; });
        if (w == nullptr || it == plugins.end())
        {
            std::fprintf (stderr, "unknown row %s (plug-in vst3|lv2|jx10|lv2-direct|jx10-direct, workload held|changes|worst|held-16|held-1024|idle)\n", only.toRawUTF8());
            return 2;
        }
        const double rtf = runOnce (*it, *w, seconds);
        std::printf ("%s %s: %.1fx real time%s\n", it->name.toRawUTF8(), w->name, rtf, count ? " (counted run)" : "");
        return 0;
    }

    if (const auto rows = juce::StringArray::fromTokens (option ("--rows", ""), ",", ""); ! rows.isEmpty())
    {
        std::vector<std::pair<Plugin*, const Workload*>> chosen;
        for (const auto& row : rows)
        {
            const auto* w = findWorkload (row.fromFirstOccurrenceOf ("/", false, false));
            auto it = std::find_if (plugins.begin(), plugins.end(),
                                    [&] (const Plugin& p) { return p.name == row.upToFirstOccurrenceOf ("/", false, false); });
            if (w == nullptr || it == plugins.end())
            {
                std::fprintf (stderr, "unknown row %s\n", row.toRawUTF8());
                return 2;
            }
            chosen.emplace_back (&*it, w);
        }

        std::vector<std::vector<double>> factors (chosen.size());
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < chosen.size(); ++i)
                factors[i].push_back (runOnce (*chosen[i].first, *chosen[i].second, seconds));

        for (size_t i = 0; i < chosen.size(); ++i)
        {
            std::vector<double> costs;   // this row's cost against the first row's, round by round
            for (int r = 0; r < rounds; ++r)
                costs.push_back (factors[0][(size_t) r] / factors[i][(size_t) r]);
            std::sort (costs.begin(), costs.end());
            const double median = costs.size() % 2 == 1 ? costs[costs.size() / 2]
                                                        : 0.5 * (costs[costs.size() / 2 - 1] + costs[costs.size() / 2]);
            std::printf ("%-16s best %9.1fx real time   cost / %s: median %.4f\n", rows[(int) i].toRawUTF8(),
                         *std::max_element (factors[i].begin(), factors[i].end()), rows[0].toRawUTF8(), median);
        }
        return 0;
    }

    // Interleaved rounds: every row once per round, so that a busy stretch of the machine
    // touches all of them alike; the best round of each row counts. Each round's own figures
    // are kept too, for the ratios within a round (below).
    std::map<juce::String, double> best;
    std::map<juce::String, std::vector<double>> ofRound;
    for (int r = 0; r < rounds; ++r)
        for (const auto& w : kWorkloads)
            for (auto& p : plugins)
            {
                if (! p.vornex && w.worstPatch)
                    continue;   // the peer has no such patch; its held chord stands in
                const auto key = p.name + "/" + w.name;
                const double rtf = runOnce (p, w, seconds);
                best[key] = std::max (best[key], rtf);
                ofRound[key].push_back (rtf);
            }

    // The median over the rounds of a ratio formed within each round: the two rows of a round
    // ran a few milliseconds apart, so a machine whose speed drifts between rounds (a shared
    // or virtual one) moves both alike.
    const auto medianRatio = [&] (const juce::String& top, const juce::String& bottom) {
        const auto& a = ofRound[top];
        const auto& b = ofRound[bottom];
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            ratios.push_back (a[i] / b[i]);
        if (ratios.empty())
            return 0.0;
        std::sort (ratios.begin(), ratios.end());
        const size_t n = ratios.size();
        return n % 2 == 1 ? ratios[n / 2] : 0.5 * (ratios[n / 2 - 1] + ratios[n / 2]);
    };

    std::printf ("48 kHz, %g s per row, best of %d interleaved rounds (real-time factor: audio seconds per CPU second)\n\n",
                 seconds, rounds);
    std::printf ("%-12s %10s %10s %10s %10s %10s   %10s %10s %10s\n", "workload", "VST3", "LV2", "JX10", "VST3/JX10", "LV2/JX10",
                 "LV2 direct", "JX10 dir.", "ratio");
    for (const auto& w : kWorkloads)
    {
        const double v = best[juce::String ("vst3/") + w.name], l = best[juce::String ("lv2/") + w.name];
        const auto peerRow = juce::String (w.worstPatch ? "held" : w.name);
        const double peer = best["jx10/" + peerRow];
        const double direct = best[juce::String ("lv2-direct/") + w.name], peerDirect = best["jx10-direct/" + peerRow];
        if (w.blockSize == 64)
            std::printf ("%-12s %9.1fx %9.1fx %9.1fx %9.2fx %9.2fx   %9.1fx %9.1fx %9.2fx\n", w.name, v, l, peer, v / peer, l / peer,
                         direct, peerDirect, direct / peerDirect);
        else   // the peer's own small and large blocks, for what the host's frame costs it
            std::printf ("%-12s %9.1fx %9.1fx %9.1fx %21s   %9.1fx %9.1fx\n", w.name, v, l, peer, "", direct, peerDirect);
    }

    const auto costRatio = [&] (const char* fmt, const char* a, const char* b) {
        return best[juce::String (fmt) + "/" + b] / best[juce::String (fmt) + "/" + a];
    };
    std::printf ("\n(the worst-case row compares with JX10's held chord; the direct runs call the LV2 libraries\n"
                 " themselves, without the framework's host: the plug-ins' own cost)\n");
    std::printf ("cost per sample, 16 vs 1024-sample blocks:  VST3 %.2fx   LV2 %.2fx   (JX10 %.2fx)   direct: LV2 %.2fx   (JX10 %.2fx)\n",
                 costRatio ("vst3", "held-16", "held-1024"), costRatio ("lv2", "held-16", "held-1024"),
                 costRatio ("jx10", "held-16", "held-1024"), costRatio ("lv2-direct", "held-16", "held-1024"),
                 costRatio ("jx10-direct", "held-16", "held-1024"));
    std::printf ("idle cost / held-chord cost:                VST3 %.1f %%   LV2 %.1f %%   direct: LV2 %.1f %%\n",
                 100.0 * costRatio ("vst3", "idle", "held"), 100.0 * costRatio ("lv2", "idle", "held"),
                 100.0 * costRatio ("lv2-direct", "idle", "held"));

    std::printf ("\nmedian of the ratios within each round:\n");
    std::printf ("%-12s %10s %10s   %10s\n", "workload", "VST3/JX10", "LV2/JX10", "direct");
    for (const auto& w : kWorkloads)
        if (w.blockSize == 64)
        {
            const auto peerRow = juce::String (w.worstPatch ? "held" : w.name);
            std::printf ("%-12s %9.2fx %9.2fx   %9.2fx\n", w.name, medianRatio (juce::String ("vst3/") + w.name, "jx10/" + peerRow),
                         medianRatio (juce::String ("lv2/") + w.name, "jx10/" + peerRow),
                         medianRatio (juce::String ("lv2-direct/") + w.name, "jx10-direct/" + peerRow));
        }
    std::printf ("cost per sample, 16 vs 1024-sample blocks:  VST3 %.2fx   LV2 %.2fx   (JX10 %.2fx)   direct: LV2 %.2fx   (JX10 %.2fx)\n",
                 medianRatio ("vst3/held-1024", "vst3/held-16"), medianRatio ("lv2/held-1024", "lv2/held-16"),
                 medianRatio ("jx10/held-1024", "jx10/held-16"), medianRatio ("lv2-direct/held-1024", "lv2-direct/held-16"),
                 medianRatio ("jx10-direct/held-1024", "jx10-direct/held-16"));
    std::printf ("idle cost / held-chord cost:                VST3 %.1f %%   LV2 %.1f %%   direct: LV2 %.1f %%\n",
                 100.0 * medianRatio ("vst3/held", "vst3/idle"), 100.0 * medianRatio ("lv2/held", "lv2/idle"),
                 100.0 * medianRatio ("lv2-direct/held", "lv2-direct/idle"));
    return 0;
}
