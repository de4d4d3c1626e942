#pragma once
// A running graph around one drummer bay, as a riff holds it: the bay's outputs feed a
// hand-driven driver, the drum loader and the application looper run their own threads (the
// room's reverb is built and freed on the application looper), and each period is one driver
// period followed by the transport's advance, as the mixer advances it. The drum pack "Rock" is
// the generated content packed into a temporary search folder (PackRock).

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "audio/backing/DDrumLoader.h"
#include "audio/backing/DDrummerBay.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/effects/tests/EffectRig.h"
#include "audio/graph/DLooperBay.h"
#include "audio/graph/DTransportNode.h"
#include "core/DArchive.h"
#include "core/DPath.h"

namespace quillfen::test {

// Packs the generated parts and loops as the drum pack "Rock" in folder and makes it findable.
inline bool PackRock(const TempFolder& folder, const char* content) {
    if (!PackFolderToArchive(DString(content) + "/", folder.File("Rock.qfd"), true)) return false;
    DPath::AddGroovecrateFolder(folder.Folder());
    DStringList packs;
    DDrummerBay::FindDrumLibraries(packs, true);
    return true;
}

struct DrumRoomRig {
    DLooper application{"app"};
    DLooperBay root{"lb"};
    DTransportNode transport{"transport", 44100.0f, true, 960};
    DDrumLoader loader;
    HandDriven driver;
    DDrummerBay bay;
    int frames;

    // run: start the graph at once; otherwise the test prepares the bay (its notices are then
    // handled at once) and calls Start.
    explicit DrumRoomRig(int blockFrames, bool run = true)
        : driver(blockFrames, 44100.0f), bay("drumbay"), frames(blockFrames) {
        application.Run();
        loader.Run();
        root.SetApplicationNode(&application);
        root.AddChild(&transport);
        root.AddBay(&bay);
        root.AddBay(&driver);
        bay.Drummer().WatchTransport(&transport);
        bay.SetDrumLoader(&loader);
        root.Connect(bay.Name(), "outputLeft", "driverbay", "left");
        root.Connect(bay.Name(), "outputRight", "driverbay", "right");
        root.SetDriverBay(&driver);
        if (run) root.Run();
    }
    void Start() { root.Run(); }
    ~DrumRoomRig() {
        root.Stop();
        root.SetDriverBay(nullptr);
        bay.Drummer().WatchTransport(nullptr);
        root.RemoveBay(&bay);
        root.RemoveChild(&transport);
        loader.Quit(false);
        loader.WaitForThread(INT64_MAX);
        application.Quit(false);
        application.WaitForThread(5000000);
    }

    // One period; answers the bay's left output (silence when it published no frames).
    std::vector<float> Period() {
        driver.ProcessBuffer();
        if (!transport.IsStopped()) transport.Advance(frames);
        std::vector<float> out(size_t(frames), 0.0f);
        const int n = driver.Left()->InputFrameCount();
        const TDSP::TBuffer* b = driver.Left()->InputBuffer();
        for (int i = 0; b && i < n && i < frames; ++i) out[size_t(i)] = (*b)[uint32_t(i)];
        return out;
    }

    // Runs periods until the condition holds while the loopers work; false when it never does.
    bool PeriodsUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 5000; ++i) {
            if (condition()) return true;
            Period();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return condition();
    }

    // Lets the notices of the test's changes reach the bay and every call they posted to the
    // drum loader and the application looper run: markers posted after them run after them.
    // Twice, since a room switch made on the application looper starts the reverb through one
    // more notice and call.
    void Settle() {
        struct Marker {
            std::atomic<int> done{0};
            void Run(DMessagePtr) { ++done; }
        } marker;
        for (int round = 0; round < 2; ++round) {
            for (DNode* looper : std::initializer_list<DNode*>{&loader, &application}) {
                Period();
                const int before = marker.done.load();
                root.PostMessage(looper, MakeRunFunctionMessage(&marker, &Marker::Run, nullptr));
                PeriodsUntil([&] { return marker.done.load() == before + 1; });
            }
        }
        Period();
    }

    // Chooses the pack "Rock" (its last part loads) and switches the drummer on.
    bool StartRock() {
        bay.PackNode().SetValue("Rock");
        const bool loaded =
            PeriodsUntil([&] { return bay.Drummer().SectionCount() > 0 && !loader.IsLoading(); });
        bay.Drummer().SwitchPower(true);
        Settle();
        return loaded;
    }
};

}  // namespace quillfen::test
