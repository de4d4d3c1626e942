// The pelk bay counting strokes played into its input: the count-in texts, the tempo it sets and
// the recording it starts on the downbeat.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DPelkBay.h"
#include "core/DLooper.h"
#include "dsp/TBuffer.h"

namespace quillfen {
namespace {

class PelkStatus : public DNode {
public:
    PelkStatus() : DNode("status") {}
    void Handle(DMessagePtr message) override {
        DString text;
        if (message->FindString("status", text)) texts.push_back(text);
        if (message->What() == 1295) texts.push_back("(clear)");
    }
    std::vector<DString> texts;
};

// A looper without a thread handles every post at once, on the test's thread.
struct PelkRig {
    explicit PelkRig(int64_t beats, int64_t tempo = 100000) {
        looper.AddChild(&riffTransport);
        looper.AddChild(&loopTransport);
        looper.AddChild(&status);
        looper.AddChild(&pelk);
        riffTransport.SetTimeSignature(beats, 4);
        riffTransport.SetTempo(tempo);
        pelk.Attach(&pelk, &riffTransport);
        pelk.SetLoopTransport(&loopTransport);
        pelk.SetStatusNode(&status);
        DMessage setup;
        setup.AddInt("maxbuf", 512);
        setup.AddFloat("samplerate", 44100.0f);
        setup.AddInt("inputlatency", 100);
        setup.AddInt("outputlatency", 200);
        pelk.Prepare(setup);
        source.SetBuffer(buffer.get());
        pelk.FindPort("input", DPort::kImport)->Connect(&source);
    }
    ~PelkRig() {
        pelk.FindPort("input", DPort::kImport)->Disconnect();
        looper.RemoveChild(&pelk);
        looper.RemoveChild(&status);
        looper.RemoveChild(&loopTransport);
        looper.RemoveChild(&riffTransport);
    }
    // Plays strokes (2 kHz bursts) every 'interval' samples after a quiet settling time.
    void Play(int strokes, int64_t interval, int64_t total) {
        for (int64_t frame = 0; frame < total; frame += 512) {
            for (int64_t i = 0; i < 512; ++i) {
                const int64_t t = frame + i - 30000;
                const int64_t k = t >= 0 ? t / interval : -1;
                const int64_t into = t >= 0 ? t % interval : 0;
                const bool sounding = k >= 0 && k < strokes && into < 3000;
                buffer->Data()[i] =
                    sounding ? 0.5f * std::sin(6.2831853f * 2000.0f * float(into) / 44100.0f)
                             : 0.0f;
            }
            source.SetFrameCount(512);
            pelk.Process();
        }
    }
    DLooper looper{"app"};
    DTransportNode riffTransport{"transport", 44100.0f, true, 960};
    DTransportNode loopTransport{"looptp", 44100.0f, true, 960};
    PelkStatus status;
    DPelkBay pelk;
    std::unique_ptr<TDSP::TBuffer> buffer = TDSP::CreateTBuffer(512, 44100.0f, "in");
    DAudioPort source{"out", DPort::kExport};
};

TEST(Pelk, IntervalsAndTemposAtTheReferenceRate) {
    PelkRig rig(4);
    EXPECT_EQ(rig.pelk.ShortestInterval(), 10584);
    EXPECT_EQ(rig.pelk.LongestInterval(), 66150);
    EXPECT_EQ(rig.pelk.Latency(), 500);
    for (auto [mean, tempo] : {std::pair<int32_t, int64_t>{22050, 120000}, {21000, 126000}}) {
        rig.pelk.SetIntervals({mean, mean, mean});
        EXPECT_EQ(rig.pelk.DetectedTempo(), tempo) << mean;
    }
}

TEST(Pelk, FourStrokesSetTheTempoWithoutRecording) {
    PelkRig rig(4);
    rig.pelk.SetTempoNode().SetValue("on");
    rig.Play(4, 22050, 30000 + 5 * 22050);
    // Strokes are found to the 600-sample window: 120 beats per minute is measured within one.
    const int64_t tempo = rig.riffTransport.Tempo();
    EXPECT_NEAR(double(tempo), 120000.0, 1000.0);
    EXPECT_EQ(tempo % 1000, 0) << "whole beats per minute";
    // The downbeat clears the status, and so does "settempo" going back to "off".
    const std::vector<DString> expected{
        "PELK : SCANNING",
        "PELK : COUNTING 1",
        "PELK : COUNTING 2",
        "PELK : COUNTING 3",
        "PELK : COUNTING 4 -> TEMPO SET : " + DString(long(tempo / 1000)),
        "(clear)",
        "(clear)"};
    EXPECT_EQ(rig.status.texts, expected);
    EXPECT_FALSE(rig.loopTransport.IsRecording());
    EXPECT_EQ(rig.pelk.SetTempoNode().Value(), DString("off"));
    EXPECT_EQ(rig.pelk.State(), 0);
}

TEST(Pelk, TwoStrokesInOneFourArmTheRecording) {
    PelkRig rig(1);
    rig.pelk.ArmNode().SetValue("true");
    rig.Play(2, 20000, 30000 + 3 * 20000);
    ASSERT_GE(rig.status.texts.size(), 3u);
    EXPECT_EQ(rig.status.texts[2], DString("PELK : COUNTING 2 -> RECORD"));
    EXPECT_EQ(rig.loopTransport.Mode(), DString("Record"));
    EXPECT_EQ(rig.riffTransport.Tempo(), 100000) << "the tempo is left alone";
    EXPECT_EQ(rig.pelk.ArmNode().Value(), DString("false"));
}

}  // namespace
}  // namespace quillfen
