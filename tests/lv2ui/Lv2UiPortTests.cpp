// The built LV2's control ports and its editor, through a small LV2 host of its own (no plug-in
// framework in this process, so only the plug-in's copy runs): it instantiates the plug-in and
// its UI in an X window, drives the UI's idle calls, and records what the UI writes to the
// control ports.
//   - a run applies exactly the ports whose values moved since the last one seen, snapped, and
//     never one that did not move (nor -0 for +0, a value that is not a number, an unconnected
//     port, a port a restore found as the host saved it);
//   - a parameter the plug-in changes itself (a program the host chooses) is written to its
//     port, once, with the plug-in's value;
//   - a value the host sets on a port is applied and never written back over the host's.
// Needs an X display: CTest runs it under Xvfb (tests/lv2ui/run.sh).
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kFirstParameterPort = 7;   // after the wrapper's own ports
constexpr uint32_t kVcfFreq = kFirstParameterPort + 11;
constexpr uint32_t kRevMix = kFirstParameterPort + 47;
constexpr uint32_t kNumPorts = kFirstParameterPort + 49;

struct Urids
{
    std::vector<std::string> uris;
    static LV2_URID map (LV2_URID_Map_Handle h, const char* uri)
    {
        auto& u = static_cast<Urids*> (h)->uris;
        for (size_t i = 0; i < u.size(); ++i)
            if (u[i] == uri)
                return (LV2_URID) i + 1;
        u.emplace_back (uri);
        return (LV2_URID) u.size();
    }
    LV2_URID operator() (const char* uri) { return map (this, uri); }
};

/** The framework's base64 ("size.data", six bits a character, low bits first). */
std::string frameworkBase64 (const std::string& text)
{
    const auto dot = text.find ('.');
    std::string out ((size_t) std::stoul (text.substr (0, dot)), '\0');
    const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        const auto v = table.find (text[i]);
        for (int k = 0; k < 6; ++k, ++bit)
            if (bit < out.size() * 8 && ((v >> k) & 1) != 0)
                out[bit >> 3] = (char) (out[bit >> 3] | (1 << (bit & 7)));
    }
    return out;
}

/** One connection to the X server for the whole process. */
Display* sharedDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

struct Host
{
    Urids urids;
    LV2_URID_Map map { &urids, Urids::map };
    int32_t maxBlock = 256;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature { LV2_URID__map, &map };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[4] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    void* library = nullptr;
    const LV2_Descriptor* dsp = nullptr;
    const LV2UI_Descriptor* ui = nullptr;
    LV2_Handle instance = nullptr;
    LV2UI_Handle uiInstance = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;

    std::array<float, kNumPorts> controls {};
    std::vector<float> audio[2] { std::vector<float> (256), std::vector<float> (256) };
    alignas (8) std::array<uint8_t, 64> input {};
    alignas (8) std::array<uint8_t, 65536> output {};

    std::vector<std::pair<uint32_t, float>> writes;   // what the UI wrote to control ports

    Display* display = nullptr;
    Window parent = 0;

    bool open()
    {
        // The framework reads the window manager's atoms, where they exist, once, when the
        // plug-in starts; a bare X server has none of them, so they are made here first, as a
        // desktop has them.
        display = sharedDisplay();
        if (display == nullptr)
            return false;
        for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                  "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_ALLOWED_ACTIONS",
                                  "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA" })
            XInternAtom (display, atom, False);
        XSync (display, False);

        library = dlopen (VNX_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        dsp = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2_descriptor")) (0);
        ui = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor")) (0);

        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock };
        instance = dsp->instantiate (dsp, 48000.0, VNX_LV2_BUNDLE, features);
        if (instance == nullptr)
            return false;

        for (uint32_t i = kFirstParameterPort; i < kNumPorts; ++i)
            dsp->connect_port (instance, i, &controls[i]);
        controls[6] = 1.0f;   // enabled
        dsp->connect_port (instance, 0, audio[0].data());
        dsp->connect_port (instance, 1, audio[1].data());
        dsp->connect_port (instance, 2, input.data());
        dsp->connect_port (instance, 3, output.data());
        dsp->connect_port (instance, 4, &controls[4]);
        dsp->connect_port (instance, 5, &controls[5]);
        dsp->connect_port (instance, 6, &controls[6]);
        dsp->activate (instance);
        return true;
    }

    void setPorts (const std::map<uint32_t, float>& values)
    {
        for (auto& [port, value] : values)
            controls[port] = value;
    }

    void run()
    {
        auto* in = reinterpret_cast<LV2_Atom_Sequence*> (input.data());
        in->atom.type = urids (LV2_ATOM__Sequence);
        in->atom.size = sizeof (LV2_Atom_Sequence_Body);
        in->body = { 0, 0 };
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.type = urids (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (output.size() - sizeof (LV2_Atom));
        dsp->run (instance, 256);
    }

    /** Runs for a while: a program the host chose loads on the plug-in's message thread. */
    void settle()
    {
        for (int i = 0; i < 15; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            run();
        }
    }

    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol == 0 && size == sizeof (float) && port >= kFirstParameterPort)
            static_cast<Host*> (controller)->writes.push_back ({ port, *static_cast<const float*> (buffer) });
    }

    bool openUi()
    {
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
        XMapWindow (display, parent);
        XFlush (display);

        LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, instance };
        LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* uiFeatures[] { &mapFeature, &instanceAccess, &parentFeature, &idleFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        uiInstance = ui->instantiate (ui, "urn:hollowtide:vornex", VNX_LV2_BUNDLE, write, this, &widget, uiFeatures);
        idle = static_cast<const LV2UI_Idle_Interface*> (ui->extension_data (LV2_UI__idleInterface));
        return uiInstance != nullptr && idle != nullptr;
    }

    /** The UI's idle calls, every 10 ms, with a run between. */
    void idleFor (int milliseconds)
    {
        for (int t = 0; t < milliseconds; t += 10)
        {
            idle->idle (uiInstance);
            run();
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    /** The host delivers what the UI wrote, as a host's control does. */
    void deliverWrites()
    {
        for (auto& [port, value] : writes)
            controls[port] = value;
    }

    const LV2_State_Interface& state() const
    {
        return *static_cast<const LV2_State_Interface*> (dsp->extension_data (LV2_STATE__interface));
    }

    int32_t program = 0;
    LV2_URID programKey = 0, intType = 0;
    static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& host = *static_cast<Host*> (h);
        if (key != host.programKey)
            return nullptr;
        *size = sizeof (int32_t);
        *type = host.intType;
        *flags = LV2_STATE_IS_POD;
        return &host.program;
    }

    void chooseProgram (int index)
    {
        program = index;
        programKey = urids ("urn:hollowtide:vornex:Program");
        intType = urids (LV2_ATOM__Int);
        state().restore (instance, retrieve, this, 0, nullptr);
    }

    std::string saved;
    LV2_URID stateKey = 0;
    std::map<uint32_t, std::pair<uint32_t, std::string>> session;   // every property saved: type, bytes
    static LV2_State_Status store (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        auto& host = *static_cast<Host*> (h);
        if (key == host.stateKey)   // the wrapper's own data
            host.saved.assign (static_cast<const char*> (value), size);
        host.session[key] = { type, std::string (static_cast<const char*> (value), size) };
        return LV2_STATE_SUCCESS;
    }

    /** The plug-in's own saved state as a document; the whole state stays in session. */
    std::string saveState()
    {
        saved.clear();
        session.clear();
        stateKey = urids ("urn:hollowtide:vornex:StateString");
        state().save (instance, store, this, 0, nullptr);
        return frameworkBase64 (saved.c_str());
    }

    static const void* retrieveSession (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& host = *static_cast<Host*> (h);
        const auto found = host.session.find (key);
        if (found == host.session.end())
            return nullptr;
        *size = found->second.second.size();
        *type = found->second.first;
        *flags = LV2_STATE_IS_POD;
        return found->second.second.data();
    }

    /** Restores what saveState last saved, as a host reopening a session does. */
    void restoreSession()   { state().restore (instance, retrieveSession, this, 0, nullptr); }

    /** A parameter's value in the plug-in's own saved state. */
    double pluginValue (const char* id)
    {
        const auto document = saveState();
        std::smatch m;
        const std::regex param (std::string ("<PARAM id=\"") + id + "\" value=\"([^\"]+)\"");
        return std::regex_search (document, m, param) ? std::stod (m[1]) : -1.0;
    }

    /** Every parameter's value in the plug-in's own saved state. */
    std::map<std::string, double> pluginValues()
    {
        const auto document = saveState();
        std::map<std::string, double> values;
        const std::regex param ("<PARAM id=\"([^\"]+)\" value=\"([^\"]+)\"");
        for (auto it = std::sregex_iterator (document.begin(), document.end(), param); it != std::sregex_iterator(); ++it)
            values[(*it)[1]] = std::stod ((*it)[2]);
        return values;
    }

    ~Host()
    {
        if (uiInstance != nullptr)
            ui->cleanup (uiInstance);
        if (instance != nullptr)
        {
            dsp->deactivate (instance);
            dsp->cleanup (instance);
        }
        // The display stays open for the next host of the process (an X server without clients
        // resets itself, refusing connections meanwhile), and the plug-in's message thread stays
        // with the loaded library: neither is closed.
    }
};
/** A parameter's control port as the bundle describes it. */
struct PortInfo
{
    uint32_t index = 0;
    std::string symbol;
    double minimum = 0.0, maximum = 0.0, defaultValue = 0.0;
};

std::vector<PortInfo> parameterPorts()
{
    std::ifstream file (VNX_LV2_BUNDLE "dsp.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const auto ttl = text.str();

    std::vector<PortInfo> ports;
    const std::regex port (R"re(lv2:index (\d+) ;\s*lv2:symbol "([^"]+)" ;\s*lv2:name "[^"]*" ;\s*)re"
                           R"re(lv2:default ([-\d.]+) ;\s*lv2:minimum ([-\d.]+) ;\s*lv2:maximum ([-\d.]+))re");
    for (auto it = std::sregex_iterator (ttl.begin(), ttl.end(), port); it != std::sregex_iterator(); ++it)
        if (const auto index = (uint32_t) std::stoul ((*it)[1]); index >= kFirstParameterPort)
            ports.push_back ({ index, (*it)[2], std::stod ((*it)[4]), std::stod ((*it)[5]), std::stod ((*it)[3]) });
    return ports;
}
} // namespace

TEST (Lv2Ports, EachRunAppliesExactlyThePortsThatMoved)
{
    Host host;
    ASSERT_TRUE (host.open());
    const auto ports = parameterPorts();
    ASSERT_EQ (ports.size(), kNumPorts - kFirstParameterPort);

    for (const auto& p : ports)
        host.controls[p.index] = (float) p.defaultValue;
    host.run();
    auto expected = host.pluginValues();
    for (const auto& p : ports)
        ASSERT_EQ (expected.at (p.symbol), p.defaultValue) << p.symbol;

    // One port at a time, each to an end of its range: that parameter moves, no other does.
    for (const auto& p : ports)
    {
        const double value = expected.at (p.symbol) == p.maximum ? p.minimum : p.maximum;
        host.controls[p.index] = (float) value;
        host.run();
        expected[p.symbol] = value;
        EXPECT_EQ (host.pluginValues(), expected) << "after moving " << p.symbol;
    }

    // Several at once, between a knob's steps and past a choice's range: snapped.
    const uint32_t kVcfRes = kFirstParameterPort + 12, kRange = kFirstParameterPort + 2;
    host.controls[kVcfFreq] = 33.0f;
    host.controls[kVcfRes] = 12.6f;
    host.controls[kRange] = 7.0f;
    host.run();
    expected["vcf_freq"] = 33.0;
    expected["vcf_res"] = 13.0;
    expected["range"] = 2.0;
    EXPECT_EQ (host.pluginValues(), expected);
}

TEST (Lv2Ports, PortsThatDidNotMoveNeverOverwriteThePluginsOwnValue)
{
    Host host;
    ASSERT_TRUE (host.open());
    host.run();   // every port 0: the plug-in takes them

    // A program the host chooses moves VCF Freq away from its port, which still holds +0.
    int program = -1;
    double programFreq = 0.0;
    for (int i = 0; i < 20 && program < 0; ++i)
    {
        host.chooseProgram (i);
        host.settle();
        if (const double f = host.pluginValue ("vcf_freq"); f != 0.0 && f != 33.0 && f != 40.0)
        {
            program = i;
            programFreq = f;
        }
    }
    ASSERT_GE (program, 0) << "no program moves VCF Freq";

    struct Case { const char* what; float port; };
    const Case unmoved[] {
        { "the same value", 0.0f },
        { "-0 for +0", -0.0f },
        { "not a number", std::nanf ("") },
        { "infinite", INFINITY },
        { "+0 again after a value that is not a number", 0.0f },
    };
    for (const auto& c : unmoved)
    {
        host.controls[kVcfFreq] = c.port;
        host.run();
        host.run();
        EXPECT_EQ (host.pluginValue ("vcf_freq"), programFreq) << c.what;
    }

    // An unconnected port is never applied; connected again, the value it holds now is.
    host.dsp->connect_port (host.instance, kVcfFreq, nullptr);
    host.controls[kVcfFreq] = 33.0f;
    host.run();
    EXPECT_EQ (host.pluginValue ("vcf_freq"), programFreq) << "an unconnected port";
    host.dsp->connect_port (host.instance, kVcfFreq, &host.controls[kVcfFreq]);
    host.run();
    EXPECT_EQ (host.pluginValue ("vcf_freq"), 33.0) << "the port connected again";

    // A program chosen while the port moved: the next run takes the port as it is.
    host.controls[kVcfFreq] = 40.0f;
    host.chooseProgram (program);
    host.settle();
    EXPECT_EQ (host.pluginValue ("vcf_freq"), programFreq) << "the port moved with the program";

    // A session saved now, restored later with the host's saved copy of the port put back:
    // the session's value stays; a value the host sets after it applies.
    host.saveState();
    auto session = host.session;
    host.controls[kVcfFreq] = 50.0f;
    host.run();
    ASSERT_EQ (host.pluginValue ("vcf_freq"), 50.0);
    host.session = session;
    host.restoreSession();
    host.controls[kVcfFreq] = 40.0f;
    host.settle();
    EXPECT_EQ (host.pluginValue ("vcf_freq"), programFreq) << "the host's saved copy of the port after a restore";
    host.controls[kVcfFreq] = 41.0f;
    host.run();
    EXPECT_EQ (host.pluginValue ("vcf_freq"), 41.0) << "a port the host moved after the restore";
}

// Hosts connect the wrapper's own ports again before every run; a port connected to a new
// buffer must be written there from the next run on, and the old buffer no more.
TEST (Lv2Ports, AWrapperPortConnectedToANewBufferIsUsedFromTheNextRun)
{
    Host host;
    ASSERT_TRUE (host.open());
    std::vector<float> first (256, 7.0f), second (256, 7.0f);
    float latencyA = -1.0f, latencyB = -1.0f;

    for (int round = 0; round < 2; ++round)   // the same buffers again, then new ones
    {
        auto& audio = round == 0 ? first : second;
        float& latency = round == 0 ? latencyA : latencyB;
        if (round == 1)
        {
            std::fill (first.begin(), first.end(), 7.0f);
            latencyA = -1.0f;
        }
        host.dsp->connect_port (host.instance, 0, audio.data());
        host.dsp->connect_port (host.instance, 4, &latency);
        host.run();
        host.dsp->connect_port (host.instance, 0, audio.data());
        host.dsp->connect_port (host.instance, 4, &latency);
        std::fill (audio.begin(), audio.end(), 7.0f);
        latency = -1.0f;
        host.run();
        EXPECT_EQ (audio[0], 0.0f) << "round " << round;   // silence: nothing plays
        EXPECT_EQ (audio[255], 0.0f) << "round " << round;
        EXPECT_EQ (latency, 0.0f) << "round " << round;
    }
    EXPECT_EQ (first[0], 7.0f) << "the old buffer was written after the new one was connected";
    EXPECT_EQ (latencyA, -1.0f);
}

TEST (Lv2Ui, TheEditorWritesThePluginsOwnChangesToThePortsAndNeverRevertsTheHosts)
{
    Host host;
    ASSERT_TRUE (host.open());
    // The first run applies the ports (a fresh instance takes what the host set).
    host.setPorts ({ { kVcfFreq, 90.0f }, { kRevMix, 0.0f } });
    host.run();
    ASSERT_TRUE (host.openUi());
    host.idleFor (300);
    EXPECT_TRUE (host.writes.empty()) << "the UI wrote port " << host.writes.front().first << " with nothing changed";

    // A program chosen by the host (with the editor open): its values reach the host's ports.
    int program = -1;
    for (int i = 0; i < 20 && program < 0; ++i)
    {
        host.chooseProgram (i);
        host.idleFor (150);
        if (host.pluginValue ("vcf_freq") != 90.0 && host.pluginValue ("rev_mix") != 0.0)
            program = i;
    }
    ASSERT_GE (program, 0) << "no program moves VCF Freq and Reverb Mix";
    host.idleFor (100);

    std::map<uint32_t, float> last;
    for (auto& [port, value] : host.writes)
        last[port] = value;
    EXPECT_EQ (last.count (kVcfFreq), 1u);
    EXPECT_EQ (last.count (kRevMix), 1u);
    EXPECT_DOUBLE_EQ (last[kVcfFreq], host.pluginValue ("vcf_freq"));
    EXPECT_DOUBLE_EQ (last[kRevMix], host.pluginValue ("rev_mix"));

    // Delivered, nothing more is written.
    host.deliverWrites();
    host.writes.clear();
    host.idleFor (200);
    EXPECT_TRUE (host.writes.empty()) << "port " << host.writes.front().first << " written again";

    // A value the host sets is applied and stays: the UI never writes the old one back.
    host.controls[kVcfFreq] = 50.0f;
    host.idleFor (200);
    EXPECT_DOUBLE_EQ (host.pluginValue ("vcf_freq"), 50.0);
    EXPECT_TRUE (host.writes.empty()) << "port " << host.writes.front().first << " written over the host's value";
}

// The plug-in's library stays loaded with its message thread: leave without running the
// library's static destructors under it, as the bundle's description writer does.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush (nullptr);
    std::_Exit (result);
}
