/*
 * Lets a test play a song one audio period at a time and inspect the result. A test adds riffs,
 * loads their layers, calls Start once and then Step; each Step makes the driver process a period
 * and copies what reached its left input into a growing vector. Messages posted meanwhile are kept
 * under a lock, so that the test can read them while another thread delivers more. The rig owns
 * the riffs it makes and deletes them while the worker they were given still runs.
 */
#pragma once
// A song player in a root bay "lb" with a hand-stepped test driver fed by the song mix, an
// application node that keeps what it is posted, a worker looper for the recorders, and riffs
// whose layers can be loaded from a constant-level file.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/graph/DDriverBay.h"
#include "audio/graph/DLooperBay.h"
#include "audio/riffs/DRiffBay.h"
#include "audio/riffs/DRiffLayerBay.h"
#include "audio/riffs/DRiffRecorderBay.h"
#include "audio/riffs/DRiffSwitcher.h"
#include "audio/riffs/tests/RecorderRig.h"
#include "core/DBufferedFileStream.h"
#include "core/DLooper.h"

namespace quillfen::test {

// Keeps every message posted to the application.
class SongApplication : public DNode {
public:
    SongApplication() : DNode("app") {}
    void Handle(DMessagePtr message) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(message);
    }
    std::vector<int32_t> Codes() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int32_t> codes;
        for (auto& m : messages) codes.push_back(m->What());
        return codes;
    }
    // Turns the kept messages into a readable trace in order of arrival: showing "A" and then
    // clearing gives {"A", "(clear)"}. A show message without a "status" string adds nothing.
    std::vector<DString> Statuses() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<DString> texts;
        for (auto& m : messages) {
            DString text;
            if (m->What() == DRiffSwitcher::kShowStatus && m->FindString("status", text))
                texts.push_back(text);
            if (m->What() == DRiffSwitcher::kClearStatus) texts.push_back("(clear)");
        }
        return texts;
    }
    std::mutex lock;
    std::vector<DMessagePtr> messages;
};

// Keeps every notice sent to it.
class NoticeSink : public DNode {
public:
    NoticeSink() : DNode("sink") {}
    void Handle(DMessagePtr message) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(message);
    }
    // Returns the matching messages in order of arrival, in a vector of its own, so the caller can
    // walk it without holding the lock.
    std::vector<DMessagePtr> Of(int32_t what) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<DMessagePtr> found;
        for (auto& m : messages)
            if (m->What() == what) found.push_back(m);
        return found;
    }
    std::mutex lock;
    std::vector<DMessagePtr> messages;
};

// Run and Stop do nothing, because the periods come from the ProcessBuffer calls in SongRig::Step.
class SongDriver : public DTestDriverBay {
public:
    explicit SongDriver(int frames) : DTestDriverBay("driverbay") { SetFrameCount(frames); }
    void Run() override {}
    void Stop() override {}
};

struct SongRig {
    explicit SongRig(int frames = 512) : driver(frames), frameCount(frames) {
        worker.SetIdleWait(50);
        worker.Run();
        // The trailing slash matters: file names are appended to this string directly.
        layerFolder = folder.Path() + "/Layers/";
        ::mkdir(layerFolder.c_str(), 0700);
        root.SetApplicationNode(&app);
        // Both bays join the root before Connect refers to them by the names "rs" and "driverbay".
        root.AddBay(&player);
        root.AddBay(&driver);
        root.Connect("rs", "MixLeft", "driverbay", "left");
        root.Connect("rs", "MixRight", "driverbay", "right");
        player.SetRecordingEnabled(true);
    }
    // The order matters: the graph is stopped and its driver detached before the riffs go, so no
    // period can reach a deleted one. The worker is drained and joined after that, since the riffs
    // hold a pointer to it.
    ~SongRig() {
        root.Stop();
        root.SetDriverBay(nullptr);
        player.ClearSong();
        for (DRiffBay* riff : made) delete riff;
        root.RemoveBay(&player);
        DrainLooper(worker);
        worker.Quit(false);
        worker.WaitForThread(INT64_MAX);
        // This flag is static and outlives the rig, so a test that turned it off must not leave it
        // off for the next.
        DBufferedFileStream::RealTime.store(true);
    }
    // A riff of one bar of 4/4 at 240 BPM (44100 frames) unless told otherwise.
    DRiffBay* MakeRiff(const DString& name, int32_t layers, int64_t bars = 1,
                       int64_t tempo = 240000, bool tape = false) {
        auto* riff = new DRiffBay(name, &worker, folder.Path() + "/", layerFolder, nullptr, layers,
                                  tape, false);
        // Tempo is in thousandths of a BPM: 240000 is 240 beats a minute, so four beats last one
        // second, or 44100 frames.
        riff->Transport().SetTempo(tempo);
        riff->Transport().SetLengthInBars(bars);
        // The rig keeps ownership, also of riffs that never join the song; a test must not delete
        // them itself.
        made.push_back(riff);
        return riff;
    }
    DRiffBay* AddRiff(const DString& name, int32_t layers, int64_t bars = 1,
                      int64_t tempo = 240000) {
        DRiffBay* riff = MakeRiff(name, layers, bars, tempo);
        player.AddRiff(riff, nullptr);
        return riff;
    }
    // A layer in a slot holding a constant level over the whole loop (or 'frames'), audible.
    void LoadConstantLayer(DRiffBay* riff, float level, int32_t slot = 0, int64_t frames = 0) {
        // The loop length follows from tempo and bars, so set both before loading a layer.
        if (frames <= 0) frames = riff->Transport().LengthInSamples();
        // Four bytes a frame: two channels of 16-bit samples, hence twice as many samples as
        // frames below.
        std::string bytes(size_t(frames) * 4, '\0');
        // A level of 0.05 becomes 1638. Keep the level below 1.0, which would scale to 32768, one
        // more than int16_t holds.
        const auto v = int16_t(level * 32768.0f);
        for (int64_t i = 0; i < frames * 2; ++i) std::memcpy(&bytes[size_t(2 * i)], &v, 2);
        const std::string path =
            layerFolder + std::string(riff->Name()) + std::to_string(slot) + ".psi";
        WriteFile(path, bytes);
        ASSERT_TRUE(riff->RecorderBay()->OpenLayer(slot, path));
        riff->LayerLoaded(slot, -1);
        riff->Layer(slot)->SetMute(false);
    }
    void Start() {
        // Separate from the constructor so that riffs and layers can be in place before the graph
        // runs, or another driver be used instead.
        root.SetDriverBay(&driver);
        root.Run();
    }
    // One period; the song mix's left samples are appended to 'left'.
    void Step(int periods = 1) {
        for (int i = 0; i < periods; ++i) {
            // A failed assertion leaves only this function; the calling test goes on.
            ASSERT_TRUE(driver.ProcessBuffer());
            const DAudioPort* in = driver.Left();
            const int n = in->InputFrameCount();
            const TDSP::TBuffer* buffer = in->InputBuffer();
            // Appends exactly frameCount samples a period, with zeros where the port has no buffer
            // or a short one, so that positions in 'left' stay aligned with time.
            for (int k = 0; k < frameCount; ++k)
                left.push_back(buffer && k < n ? buffer->Data()[k] : 0.0f);
        }
    }

    // Members are destroyed in reverse order, so the folder, the worker and the application node
    // outlive the root and the player.
    ScratchFolder folder;
    std::string layerFolder;
    DLooper worker{"filelooper"};
    SongApplication app;
    DLooperBay root{"lb"};
    DRiffSwitcher player{"rs"};
    SongDriver driver;
    int frameCount;
    std::vector<DRiffBay*> made;
    // Grows over all Step calls: at 512 frames, the third period fills indices 1024 to 1535.
    std::vector<float> left;
};

}  // namespace quillfen::test
