#pragma once
// A riff's transport and one drummer (or metronome) under a looper without a thread, so that
// notices are handled at once; periods are run as the graph runs them: the bay first, then the
// transport's advance.

#include <memory>
#include <string>
#include <vector>

#include "audio/backing/DDrumSection.h"
#include "audio/backing/DDrummer.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/tests/BackingTestSupport.h"
#include "audio/graph/DTransportNode.h"
#include "core/DLooper.h"
#include "dsp/TBuffer.h"

namespace quillfen::test {

struct SectionSpec {
    std::string loop;  // file name in the folder, without suffix
    int64_t intensity;
    bool fill = false;
    bool both = false;
    float pan = 0.5f;
};

inline DMessagePtr PartMessage(const TempFolder& folder, const std::vector<SectionSpec>& specs) {
    auto part = DMessage::Make();
    part->AddString("PartPath", folder.Folder());
    for (size_t i = 0; i < specs.size(); ++i) {
        const DString d = "DrumSection" + DString(int(i));
        part->AddString(d + ".rexfile", DString(specs[i].loop));
        part->AddInt64(d + ".intensity", specs[i].intensity);
        part->AddString(d + ".fill", specs[i].fill ? "true" : "false");
        part->AddString(d + ".both", specs[i].both ? "true" : "false");
        part->AddFloat(d + ".pan", specs[i].pan);
    }
    return part;
}

template <class Instrument = DDrummer>
struct DrummerRig {
    explicit DrummerRig(float rate = 44100.0f, int maxbuf = 512)
        : app(std::make_unique<DLooper>("app")),
          transport(std::make_unique<DTransportNode>("transport", rate, true, 960)),
          drummer(std::make_unique<Instrument>("drummer")) {
        app->AddChild(transport.get());
        app->AddChild(drummer.get());
        drummer->WatchTransport(transport.get());
        DMessage setup;
        setup.AddInt("maxbuf", maxbuf);
        setup.AddFloat("samplerate", rate);
        drummer->Prepare(setup);
    }
    ~DrummerRig() {
        drummer->Condemn(false);
        app->RemoveChild(drummer.get());
        drummer.reset();
        transport->Condemn(false);
        app->RemoveChild(transport.get());
    }
    // One period; answers the dry outputs' samples (empty when they carried no frames).
    std::pair<std::vector<float>, std::vector<float>> Period(int frames) {
        for (uint32_t j = 0; j < DDrummer::kOutputCount; ++j)
            drummer->Output(j).RequestFrames(frames);
        drummer->Process();
        auto take = [&](uint32_t j) {
            DAudioPort& port = drummer->Output(j);
            if (port.FrameCount() == 0 || !port.Buffer())
                return std::vector<float>(size_t(frames), 0.0f);
            return std::vector<float>(port.Buffer()->Data(), port.Buffer()->Data() + frames);
        };
        auto out = std::make_pair(take(0), take(1));
        if (!transport->IsStopped()) transport->Advance(frames);
        return out;
    }
    std::unique_ptr<DLooper> app;
    std::unique_ptr<DTransportNode> transport;
    std::unique_ptr<Instrument> drummer;
};

}  // namespace quillfen::test
