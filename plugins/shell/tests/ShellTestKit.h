#pragma once
// Shared pieces of the shell's tests: a registry store under a private temporary folder (both
// layers), installation through our install script, a dialog service that records instead of
// logging, and a VST host callback with a tempo, connected pins and an automation log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/Utilities.h"
#include "platform/vst/VstHost.h"
#include "platform/vst/VstInterface.h"

namespace ShellTest {

namespace fs = std::filesystem;

class RecordingDialogs : public Vosk::Application::Dialogs {
public:
    bool ShowMessageBox(const std::string& text, const std::string& caption, int) override {
        boxes.emplace_back(caption, text);
        return true;
    }
    void ShellExplore(const std::string&) override {}
    bool BrowseFolder(const std::string&, std::string&) override { return false; }
    std::vector<std::pair<std::string, std::string>> boxes;
};

inline void Mode(const fs::path& path, int mode) {
    fs::permissions(path, static_cast<fs::perms>(mode), fs::perm_options::replace);
}

inline RecordingDialogs& Boxes() {
    static RecordingDialogs boxes;
    return boxes;
}

// The private root: owner-only folders, so the shell's ownership checks pass for what the tests
// install and fail only where a test loosens them.
inline const fs::path& Root() {
    static const fs::path root = [] {
        const fs::path path =
            fs::temp_directory_path() / ("wrapfold-test-" + std::to_string(std::random_device()()));
        fs::create_directories(path / "machine");
        fs::create_directories(path / "user");
        fs::create_directories(path / "lib");
        for (const char* sub : {"", "machine", "user", "lib"}) Mode(path / sub, 0755);
        ::setenv("XDG_CONFIG_HOME", (path / "user").c_str(), 1);
        ::setenv("LUTEMILL_MACHINE_CONFIG_DIR", (path / "machine").c_str(), 1);
        Vosk::Application::SetDialogs(&Boxes());
        return path;
    }();
    return root;
}

// A copy of a library in the private folder, owner-writable only.
inline std::string Place(const std::string& from, const std::string& name) {
    const fs::path to = Root() / "lib" / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    Mode(to, 0755);
    return to.string();
}

#ifdef TUBEFORGE_SO
// The built engine with its resource archive beside it, as a user installs them, in a folder of
// the private root (owner-writable only); the engine's path.
inline std::string PlaceEngine(const std::string& folder = "lib") {
    const fs::path to = Root() / folder;
    fs::create_directories(to);
    Mode(to, 0755);
    fs::copy_file(TUBEFORGE_SO, to / "Tubeforge.so", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(TUBEFORGE_SO).parent_path() / "Editor.pak", to / "Editor.pak",
                  fs::copy_options::overwrite_existing);
    Mode(to / "Tubeforge.so", 0755);
    Mode(to / "Editor.pak", 0644);
    return (to / "Tubeforge.so").string();
}
#endif

enum class Layer { Machine, User };

// Runs the install script for a shell base name; true when it succeeded.
inline bool Install(const std::string& engine, const std::string& base,
                    const std::string& id = "VoWf", Layer layer = Layer::Machine) {
    Root();
    const std::string command = std::string("'") + INSTALL_SCRIPT + "' " +
                                (layer == Layer::User ? "--user '" : "'") + engine + "' '" + base +
                                "' '" + id + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

inline fs::path KeyFile(const std::string& base, Layer layer = Layer::Machine) {
    return Root() / (layer == Layer::User ? "user" : "machine") / "Voskware" / (base + ".reg");
}

// The host: interface version 2.4, a tempo of 120, every pin connected, automation logged
// together with what the host reads back for that parameter from inside its callback.
struct Host {
    static Vst::IntPtr Callback(Vst::AEffect* effect, Vst::Int32 opcode, Vst::Int32 index,
                                Vst::IntPtr, void*, float opt) {
        static Vst::VstTimeInfo time = [] {
            Vst::VstTimeInfo t{};
            t.sampleRate = 48000.0;
            t.tempo = 120.0;
            t.flags = Vst::kVstTempoValid;
            return t;
        }();
        switch (opcode) {
            case Vst::audioMasterVersion:
                return 2400;
            case Vst::audioMasterGetTime:
                return reinterpret_cast<Vst::IntPtr>(&time);
            case Vst::audioMasterAutomate:
                Automations().emplace_back(index, opt);
                ReadsInCallback().push_back(effect != nullptr && effect->getParameter != nullptr
                                                ? effect->getParameter(effect, index)
                                                : -1.0f);
                return 0;
            default:
                return 0;
        }
    }
    static Vst::IntPtr Refusing(Vst::AEffect*, Vst::Int32, Vst::Int32, Vst::IntPtr, void*, float) {
        return 0;
    }
    static std::vector<std::pair<int, float>>& Automations() {
        static std::vector<std::pair<int, float>> log;
        return log;
    }
    static std::vector<float>& ReadsInCallback() {
        static std::vector<float> log;
        return log;
    }
    static void ClearAutomations() {
        Automations().clear();
        ReadsInCallback().clear();
    }
};

// A host's event list of `count` note-on events; the list and its events live with the object.
class NoteList {
public:
    explicit NoteList(std::size_t count)
        : notes_(count), storage_(sizeof(Vst::VstEvents) + count * sizeof(void*)) {
        list_ = reinterpret_cast<Vst::VstEvents*>(storage_.data());
        list_->numEvents = static_cast<Vst::Int32>(count);
        for (std::size_t i = 0; i < count; ++i) {
            notes_[i].type = Vst::kVstMidiType;
            notes_[i].deltaFrames = static_cast<Vst::Int32>(i % 64);
            notes_[i].midiData[0] = static_cast<char>(0x90);
            list_->events[i] = reinterpret_cast<Vst::VstEvent*>(&notes_[i]);
        }
    }
    // The list, announcing its first `count` events.
    Vst::VstEvents* First(int count) {
        list_->numEvents = count;
        return list_;
    }

private:
    std::vector<Vst::VstMidiEvent> notes_;
    std::vector<char> storage_;
    Vst::VstEvents* list_;
};

// A loaded, resumed instance of the shell file `file`.
inline Vst::AEffect* OpenShell(Vst::PluginLibrary& library, const std::string& file,
                               Vst::HostCallback callback = &Host::Callback) {
    EXPECT_TRUE(library.load(file)) << library.error();
    Vst::PluginEntryProc entry = library.mainEntry();
    if (entry == nullptr) return nullptr;
    Vst::AEffect* effect = entry(callback);
    if (effect == nullptr) return nullptr;
    Vst::dispatch(effect, Vst::effOpen);
    Vst::dispatch(effect, Vst::effSetSampleRate, 0, 0, nullptr, 48000.0f);
    Vst::dispatch(effect, Vst::effSetBlockSize, 0, 256);
    Vst::dispatch(effect, Vst::effMainsChanged, 0, 1);
    return effect;
}

// The output level of a 220 Hz guitar-level tone run through the effect for `blocks` blocks,
// measured over the second half; -1 when the output was not finite.
inline double ToneLevel(Vst::AEffect* effect, int blocks) {
    std::vector<float> in(256), left(256), right(256);
    double sum = 0.0;
    long count = 0;
    bool finite = true;
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 256; ++i)
            in[static_cast<std::size_t>(i)] =
                0.2f * std::sin(2.0 * M_PI * 220.0 * (b * 256 + i) / 48000.0);
        float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        effect->processReplacing(effect, ins, outs, 256);
        for (int i = 0; i < 256; ++i) {
            finite = finite && std::isfinite(left[static_cast<std::size_t>(i)]) &&
                     std::isfinite(right[static_cast<std::size_t>(i)]);
            if (b >= blocks / 2) {
                sum += left[static_cast<std::size_t>(i)] * left[static_cast<std::size_t>(i)];
                ++count;
            }
        }
    }
    return finite ? std::sqrt(sum / static_cast<double>(count)) : -1.0;
}

}  // namespace ShellTest
