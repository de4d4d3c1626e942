#pragma once
// The amplifier plug-in host: one VST 2.4 effect with two inputs and two outputs inside the
// effect chain, its host callback and its state file.
//
// Threads. Loading and unloading run off the audio thread (the application looper). A plug-in is
// fully opened (and, while the bay runs, set up and resumed) before it is published by one
// pointer exchange; the audio thread only reads that pointer, so it never waits for the loader.
// The old plug-in is taken out by the same exchange and closed and freed on the loader's thread
// once the block in progress has left the effect's gate. Saving the state and unloading hold one
// lock, so they never run at once; the host callback may save from the plug-in's own threads.
//
// State file: "<state folder><plug-in base name>", no extension. Chunk plug-ins store the raw
// program chunk; others meta text with one float item per parameter index. Written aside and
// renamed, so a failed save leaves the previous file whole; an empty chunk writes nothing.

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/effects/DEffectBay.h"
#include "platform/vst/VstHost.h"

namespace quillfen {

class DVstHostBay : public DEffectBay {
public:
    // stateFolder ends with "/"; by default the user's plug-in settings folder.
    explicit DVstHostBay(const DString& name, const DString& stateFolder = DString());
    ~DVstHostBay() override;

    DVstHostBay* Clone() const override { return nullptr; }

    // False (the bay left empty, the failure logged) for a missing file, a library that cannot be
    // loaded, no entry, no effect record, a plug-in that throws while opening or one with more
    // than two inputs or outputs. A mono plug-in's output feeds both channels.
    bool LoadVstPlugin(const DString& path);
    // The same for an entry function already in memory; stateName names the state file.
    bool LoadVstEntry(Vst::PluginEntryProc entry, const DString& stateName);
    void UnloadVstPlugin();
    void SaveState();

    // Null when nothing is loaded. Off the audio thread only.
    Vst::AEffect* Effect() const;
    const DString& StateFile() const { return mStateFile; }
    float SamplingRate() const { return mRate.load(); }
    int64_t MaximumBlock() const { return mMaxBlock.load(); }

    static Vst::IntPtr HostCallback(Vst::AEffect* effect, Vst::Int32 opcode, Vst::Int32 index,
                                    Vst::IntPtr value, void* ptr, float opt);

    void EffectInit(int64_t maxFrames, float samplingRate, DMessagePtr setup) override;
    void EffectRelease(DMessagePtr message) override;
    void EffectReset() override;
    void EffectSetFrameCount(uint32_t frames) override;
    void EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                       TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t frames,
                       int32_t ramped) override;

private:
    struct Plugin {
        std::unique_ptr<Vst::PluginLibrary> library;
        Vst::AEffect* effect = nullptr;
        bool monoOutput = false;
    };

    bool Open(std::unique_ptr<Vst::PluginLibrary> library, Vst::PluginEntryProc entry,
              const DString& path, const DString& stateName);
    // Sets up, restores and resumes a plug-in (not yet published, or under the gate).
    void Start(Vst::AEffect* effect);
    void RestoreState(Vst::AEffect* effect);
    static void Close(Plugin* plugin);

    DString mStateFolder;
    DString mStateFile;
    std::atomic<Plugin*> mPlugin{nullptr};
    std::atomic<float> mRate{44100.0f};
    std::atomic<int64_t> mMaxBlock{0};
    // Saving and unloading never overlap (recursive: a plug-in may end an edit while closing).
    std::recursive_mutex mStateLock;
};

}  // namespace quillfen
