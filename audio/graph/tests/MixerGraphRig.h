#pragma once
// A realistic period for the real-time checks and the benchmark: a root bay with a hand-driven
// driver bay, a stereo mixer with ten stereo channels, each fed by two source bays, and the mix
// going to the driver's imports.

#include <memory>
#include <vector>

#include "audio/graph/DDriverBay.h"
#include "audio/graph/DStereoMixerBay.h"
#include "audio/graph/tests/GraphTestSupport.h"

namespace quillfen::test {

// A driver whose periods run when its owner calls ProcessBuffer.
class HandDriver : public DTestDriverBay {
public:
    explicit HandDriver(int frames) : DTestDriverBay("driverbay") { SetFrameCount(frames); }
    void Run() override {}
    void Stop() override {}
};

struct MixerGraphRig {
    static constexpr int kChannels = 10;
    DLooperBay root{"lb"};
    HandDriver driver;
    DStereoMixerBay mixer{"mix", kChannels, true};
    std::vector<std::unique_ptr<SignalBay>> sources;

    explicit MixerGraphRig(int frames) : driver(frames) {
        root.AddBay(&mixer);
        root.AddBay(&driver);
        for (int c = 0; c < kChannels; ++c) {
            for (int side = 0; side < 2; ++side) {
                DString name = "src" + DString(long(c)) + (side ? "R" : "L");
                float level = 0.01f * float(c + 1) * (side ? -1.0f : 1.0f);
                sources.push_back(std::make_unique<SignalBay>(name, [level](int i) { return level * float(i % 7); }));
                root.AddBay(sources.back().get());
                root.Connect(name, "out", "mix", "channel" + DString(long(c)) + (side ? "Right" : "Left"));
            }
        }
        root.Connect("mix", "MixLeft", "driverbay", "left");
        root.Connect("mix", "MixRight", "driverbay", "right");
        root.SetDriverBay(&driver);
        root.Run();
        // The first periods apply what building the graph queued.
        driver.ProcessBuffer();
        driver.ProcessBuffer();
    }
    ~MixerGraphRig() { root.Stop(); }
};

}  // namespace quillfen::test
