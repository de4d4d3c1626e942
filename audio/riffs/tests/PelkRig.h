/*
 * Drives the pelk bay synchronously so that tests can check its texts, tempo and recording state
 * right after feeding it. The constructor puts two transports, a status node and the bay under one
 * looper and prepares the bay; Play then fills the input block by block and calls Process on each.
 */
#pragma once
// The pelk bay under a looper without a thread, fed blocks of strokes, its status texts kept.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/graph/DTransportNode.h"
#include "audio/riffs/DPelkBay.h"
#include "core/DLooper.h"
#include "dsp/TBuffer.h"

namespace quillfen::test {

// Keeps texts in order of arrival and notes a message with code 1295 as "(clear)", so a test can
// compare the whole sequence, clears included.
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
    // The source port gets its buffer before the bay's input is connected to it.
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
    // The port and the nodes are destroyed before the looper, which is declared first, so they are
    // disconnected and removed here while they still exist.
    ~PelkRig() {
        pelk.FindPort("input", DPort::kImport)->Disconnect();
        looper.RemoveChild(&pelk);
        looper.RemoveChild(&status);
        looper.RemoveChild(&loopTransport);
        looper.RemoveChild(&riffTransport);
    }
    // Plays strokes (2 kHz bursts) every 'interval' samples after a quiet settling time.
    void Play(int strokes, int64_t interval, int64_t total) {
        // Runs whole blocks, so the total is rounded up: 140250 frames take 274 blocks, or 140288
        // frames.
        for (int64_t frame = 0; frame < total; frame += 512) {
            FillBlock(strokes, interval, frame);
            pelk.Process();
        }
    }
    // The input block of 512 frames from 'frame' on.
    void FillBlock(int strokes, int64_t interval, int64_t frame) {
        // Stroke k starts at frame 30000 + k x interval and sounds for 3000 frames. With an
        // interval of 22050, frame 52050 gives t = 22050, so k = 1 and into = 0. The sine restarts
        // from into, which makes the strokes identical.
        for (int64_t i = 0; i < 512; ++i) {
            const int64_t t = frame + i - 30000;
            const int64_t k = t >= 0 ? t / interval : -1;
            const int64_t into = t >= 0 ? t % interval : 0;
            const bool sounding = k >= 0 && k < strokes && into < 3000;
            buffer->Data()[i] =
                sounding ? 0.5f * std::sin(6.2831853f * 2000.0f * float(into) / 44100.0f) : 0.0f;
        }
        source.SetFrameCount(512);
    }
    DLooper looper{"app"};
    DTransportNode riffTransport{"transport", 44100.0f, true, 960};
    DTransportNode loopTransport{"looptp", 44100.0f, true, 960};
    PelkStatus status;
    DPelkBay pelk;
    std::unique_ptr<TDSP::TBuffer> buffer = TDSP::CreateTBuffer(512, 44100.0f, "in");
    DAudioPort source{"out", DPort::kExport};
};

}  // namespace quillfen::test
