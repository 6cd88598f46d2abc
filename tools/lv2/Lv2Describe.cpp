// Writes the LV2 bundle's description (manifest.ttl, dsp.ttl, ui.ttl) beside the built plug-in.
//
// The framework's LV2 wrapper writes the files itself when asked through its "turtle recall"
// extension; this program asks it, exactly as the framework's own helper does, and then puts
// right what the wrapper writes wrongly, from the parameter table:
//   - the parameters: the wrapper describes them as LV2 properties only (with choice labels at
//     0..1 fractions of a 0..N range); the plug-in's own entry layer (src/shells/lv2) gives each
//     one a control input port after the wrapper's ports, described here from the table (plain
//     range and default, integer, enumeration with labels at their values, toggled), and the
//     property descriptions go,
//   - the maintainer and release (the wrapper writes empty homepage and e-mail links, which
//     hosts show as the path of the file) and the licence, on the plug-in's project,
//   - the UI's feature lists (two entries swapped between features and extension data),
//   - the preset program property, which the manifest uses without defining,
//   - the presets' port values: the wrapper's presets only name their program; each one here
//     also carries its program's parameter values (the library's own extension loads every
//     program and reports them), so a host applying a preset sets its controls too.
//
// The plug-in installs its factory presets on first start and the wrapper lists them as the
// bundle's presets, so the plug-in runs here with a temporary home folder: building writes
// nothing into the builder's home, and the preset list is the factory library's, every time.
#include "engine/Parameters.h"
#include "shells/lv2/Lv2Entry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/** The start of the descriptor every LV2 library returns (lv2/core/lv2.h). */
struct LV2_Descriptor
{
    const char* URI;
    void* instantiate;
    void* connect_port;
    void* activate;
    void* run;
    void* deactivate;
    void* cleanup;
    const void* (*extension_data) (const char* uri);
};

bool readFile (const fs::path& path, std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

bool writeFile (const fs::path& path, const std::string& text)
{
    const auto temporary = fs::path (path.string() + ".part");
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        if (! (out << text))
            return false;
    }
    std::error_code error;
    fs::rename (temporary, path, error);
    return ! error;
}

/** Replaces the first `from` after `start` with `to`; false when there is none. */
bool replaceOnce (std::string& text, const std::string& from, const std::string& to, size_t start = 0)
{
    const auto at = text.find (from, start);
    if (at == std::string::npos)
        return false;
    text.replace (at, from.size(), to);
    return true;
}

std::string turtleString (const char* s)
{
    std::string out = "\"";
    for (const char* c = s; *c != 0; ++c)
    {
        if (*c == '"' || *c == '\\')
            out += '\\';
        out += *c;
    }
    return out + "\"";
}

std::string decimal (int value)
{
    return std::to_string (value) + ".0";
}

/** The control input port of one parameter, from the table: symbol = id, plain range and
    default, whole numbers as integers, choices as enumerations with their labels at their
    values, switches toggled. */
std::string parameterPort (const vnx::ParamSpec& s, uint32_t index)
{
    std::ostringstream os;
    os << "\t] , [\n"
       << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
       << "\t\tlv2:index " << index << " ;\n"
       << "\t\tlv2:symbol \"" << s.id << "\" ;\n"
       << "\t\tlv2:name " << turtleString (s.name) << " ;\n"
       << "\t\tlv2:default " << decimal (s.defaultValue) << " ;\n"
       << "\t\tlv2:minimum " << decimal (s.minValue) << " ;\n"
       << "\t\tlv2:maximum " << decimal (s.maxValue);

    if (s.kind == vnx::ParamKind::choice)
        os << " ;\n\t\tlv2:portProperty lv2:integer , lv2:enumeration";
    else if (s.kind == vnx::ParamKind::integer)
        os << " ;\n\t\tlv2:portProperty lv2:integer";
    else if (s.kind == vnx::ParamKind::toggle)
        os << " ;\n\t\tlv2:portProperty lv2:toggled";

    if (s.kind == vnx::ParamKind::choice)
    {
        os << " ;\n\t\tlv2:scalePoint ";
        const std::string labels = s.labels;
        int value = s.minValue;
        size_t begin = 0;
        for (;;)
        {
            const auto end = labels.find ('|', begin);
            const auto label = labels.substr (begin, end == std::string::npos ? std::string::npos : end - begin);
            os << (value != s.minValue ? " , " : "") << "[\n"
               << "\t\t\trdfs:label " << turtleString (label.c_str()) << " ;\n"
               << "\t\t\trdf:value " << decimal (value) << " ;\n"
               << "\t\t]";
            ++value;
            if (end == std::string::npos)
                break;
            begin = end + 1;
        }
    }

    os << " ;\n";
    return os.str();
}

/** Removes the text from `from` to the end of the statement part that ends with `until`. */
bool removeSpan (std::string& text, const std::string& from, const std::string& until)
{
    const auto at = text.find (from);
    const auto end = at == std::string::npos ? at : text.find (until, at);
    if (end == std::string::npos)
        return false;
    text.erase (at, end + until.size() - at);
    return true;
}

/** The highest lv2:index the wrapper wrote, or -1. */
long highestPortIndex (const std::string& ttl)
{
    long highest = -1;
    const std::string key = "lv2:index ";
    for (auto at = ttl.find (key); at != std::string::npos; at = ttl.find (key, at + 1))
        highest = std::max (highest, std::strtol (ttl.c_str() + at + key.size(), nullptr, 10));
    return highest;
}

bool correctDsp (std::string& ttl)
{
    // The parameters are control ports of the plug-in's own entry layer (src/shells/lv2), after
    // the wrapper's ports. The wrapper's descriptions of them as properties (patch:writable and
    // patch:readable, one lv2:Parameter each) go: hosts would list every parameter twice, and
    // the wrapper's editor reaches its processor directly, not through these messages.
    if (highestPortIndex (ttl) + 1 != (long) vnx::lv2::kFirstParameterPort)
    {
        std::fprintf (stderr, "dsp.ttl: the wrapper's ports end at %ld, the parameter ports start at %u\n",
                      highestPortIndex (ttl), vnx::lv2::kFirstParameterPort);
        return false;
    }

    for (const auto& s : vnx::kParamSpecs)
        if (! removeSpan (ttl, "\nplug:" + std::string (s.id) + "\n\ta lv2:Parameter ;", " .\n"))
        {
            std::fprintf (stderr, "dsp.ttl: no description of parameter %s\n", s.id);
            return false;
        }

    if (! removeSpan (ttl, "\tpatch:writable\n", " ;\n") || ! removeSpan (ttl, "\tpatch:readable\n", " ;\n"))
    {
        std::fprintf (stderr, "dsp.ttl: no writable or readable parameter list\n");
        return false;
    }

    std::string ports;
    for (size_t i = 0; i < vnx::kParamSpecs.size(); ++i)
        ports += parameterPort (vnx::kParamSpecs[i], vnx::lv2::kFirstParameterPort + (uint32_t) i);
    ports.erase (ports.size() - 3);   // the last port ends the list, as the wrapper's last did
    if (! replaceOnce (ttl, "\t] ;\n\topts:supportedOption", ports + "\n\t] ;\n\topts:supportedOption"))
    {
        std::fprintf (stderr, "dsp.ttl: no end of the port list\n");
        return false;
    }

    // The maintainer and the release belong to a doap:Project, which the plug-in names as its
    // project (the wrapper puts them on the plug-in itself, with empty links).
    const auto maintainer = ttl.find ("\tdoap:maintainer [");
    const auto releaseEnd = maintainer == std::string::npos ? maintainer : ttl.find ("\t] ;\n", ttl.find ("\tdoap:release [", maintainer));
    if (releaseEnd == std::string::npos)
    {
        std::fprintf (stderr, "dsp.ttl: no maintainer or release\n");
        return false;
    }
    ttl.replace (maintainer, releaseEnd + 5 - maintainer, "\tlv2:project plug:project ;\n");
    ttl += "plug:project\n"
           "\ta doap:Project ;\n"
           "\tdoap:name \"" JucePlugin_Name "\" ;\n"
           "\tdoap:shortdesc \"Polyphonic chord synthesizer\" ;\n"
           "\tdoap:license <http://usefulinc.com/doap/licenses/gpl> ;\n"
           "\tdoap:maintainer [\n"
           "\t\ta foaf:Organization ;\n"
           "\t\tfoaf:name \"" JucePlugin_Manufacturer "\" ;\n"
           "\t] ;\n"
           "\tdoap:release [\n"
           "\t\ta doap:Version ;\n"
           "\t\tdoap:revision \"" JucePlugin_VersionString "\" ;\n"
           "\t] .\n";

    return replaceOnce (ttl, "\tdoap:description \"" JucePlugin_Desc "\" ;\n",
                        "\tdoap:shortdesc \"Polyphonic chord synthesizer\" ;\n");
}

bool correctUi (std::string& ttl)
{
    // ui:noUserResize is a feature and opts:interface extension data, not the other way round.
    const auto features = ttl.find ("\tlv2:optionalFeature");
    return features != std::string::npos
        && replaceOnce (ttl, "\t\topts:interface ,\n", "", features)
        && replaceOnce (ttl, "\t\tui:noUserResize ,\n", "");
}

// Each program's parameter values as the plug-in reports them (writeProgramValues), in table
// order, ready for Turtle.
std::vector<std::vector<std::string>> programValues;

/** Reads the plug-in's program values into programValues. */
bool readProgramValues (const fs::path& file)
{
    std::ifstream in (file);
    std::string line;
    while (std::getline (in, line))
    {
        std::istringstream fields (line);
        size_t program = 0;
        if (! (fields >> program) || program != programValues.size())
            return false;

        std::vector<std::string> values;
        std::string value;
        while (fields >> value)
        {
            if (value.find_first_of (".e") == std::string::npos)
                value += ".0";   // a decimal, as the preset values of hosts' own presets are
            values.push_back (value);
        }
        if (values.size() != vnx::kParamSpecs.size())
            return false;
        programValues.push_back (std::move (values));
    }
    return ! programValues.empty();
}

bool correctManifest (std::string& ttl)
{
    if (ttl.find ("<" JucePlugin_LV2URI ":Program>") == std::string::npos)
        return true;   // no presets

    // The wrapper's presets only name their program; with the program's port values beside it a
    // host applying a preset sets its controls as well.
    for (size_t program = 0; program < programValues.size(); ++program)
    {
        const auto state = "\tstate:state [ <" JucePlugin_LV2URI ":Program> \"" + std::to_string (program) + "\"^^xsd:int ; ] .";
        const auto at = ttl.find (state);
        if (at == std::string::npos)
        {
            std::fprintf (stderr, "manifest.ttl: no preset for program %zu\n", program);
            return false;
        }

        std::string ports = "\tlv2:port";
        for (size_t i = 0; i < vnx::kParamSpecs.size(); ++i)
            ports += std::string (i == 0 ? " " : " ,\n\t\t") + "[ lv2:symbol \"" + vnx::kParamSpecs[i].id
                   + "\" ; pset:value " + programValues[program][i] + " ]";
        ttl.insert (at, ports + " ;\n");
    }

    ttl.insert (0, "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n");
    ttl += "<" JucePlugin_LV2URI ":Program>\n"
           "\ta rdf:Property ;\n"
           "\trdfs:label \"program\" ;\n"
           "\trdfs:comment \"The number of the program a preset selects.\" ;\n"
           "\trdfs:range xsd:int .\n";
    return true;
}

using Corrector = bool (*) (std::string&);

bool correct (const fs::path& file, Corrector fn)
{
    std::string ttl;
    if (! readFile (file, ttl))
    {
        std::fprintf (stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    if (! fn (ttl))
    {
        std::fprintf (stderr, "unexpected content in %s\n", file.c_str());
        return false;
    }
    if (! writeFile (file, ttl))
    {
        std::fprintf (stderr, "cannot write %s\n", file.c_str());
        return false;
    }
    return true;
}

/** Asks the plug-in's wrapper to write its turtle files; returns its result. */
int recallTurtle (const char* libraryPath)
{
    struct RecallFeature { int (*doRecall) (const char*); };

    auto* handle = dlopen (libraryPath, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return 1;
    }

    using GetDescriptor = const LV2_Descriptor* (*) (uint32_t);
    auto getDescriptor = reinterpret_cast<GetDescriptor> (dlsym (handle, "lv2_descriptor"));
    const auto* descriptor = getDescriptor != nullptr ? getDescriptor (0) : nullptr;
    const auto* recall = descriptor != nullptr && descriptor->extension_data != nullptr
        ? static_cast<const RecallFeature*> (descriptor->extension_data ("https://lv2-extensions.juce.com/turtle_recall"))
        : nullptr;

    if (recall == nullptr || recall->doRecall == nullptr)
    {
        std::fprintf (stderr, "%s has no turtle recall extension\n", libraryPath);
        return 1;
    }

    if (const int result = recall->doRecall (libraryPath); result != 0)
        return result;

    // The parameter values of every program, for the presets.
    const auto* values = static_cast<const vnx::lv2::ProgramValues*> (descriptor->extension_data (VNX_LV2_PROGRAM_VALUES_URI));
    const auto file = fs::path (getenv ("HOME")) / "program-values.txt";
    if (values == nullptr || values->write (file.c_str()) != 0 || ! readProgramValues (file))
    {
        std::fprintf (stderr, "%s gave no program values\n", libraryPath);
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s PLUGIN_LIBRARY\n", argv[0]);
        return 2;
    }

    const auto library = fs::absolute (argv[1]);

    char pattern[] = "/tmp/vornex-lv2-home-XXXXXX";
    const char* home = mkdtemp (pattern);
    if (home == nullptr)
    {
        std::perror ("mkdtemp");
        return 1;
    }
    setenv ("HOME", home, 1);
    unsetenv ("XDG_DOCUMENTS_DIR");

    int result = recallTurtle (library.c_str());

    std::error_code ignored;
    fs::remove_all (home, ignored);

    const auto bundle = library.parent_path();
    if (result == 0)
        result = correct (bundle / "dsp.ttl", correctDsp)
              && correct (bundle / "ui.ttl", correctUi)
              && correct (bundle / "manifest.ttl", correctManifest) ? 0 : 1;

    // The wrapper's message thread stays with the loaded library: leave without unloading it.
    std::fflush (nullptr);
    std::_Exit (result);
}
