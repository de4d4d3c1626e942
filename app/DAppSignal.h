#pragma once
// Block helpers of the application's own bays (audio thread; no allocation).

#include <algorithm>
#include <memory>

#include "audio/graph/DPort.h"
#include "core/DMessage.h"
#include "dsp/TBuffer.h"

namespace quillfen::appsignal {

// Writes the import's samples times the gain into out (frames long): an unconnected import, or
// one that delivered fewer frames, reads as silence for the rest.
inline void CopyScaled(const DAudioPort& in, TDSP::TBuffer& out, int frames, float gain) {
    out.Resize(uint32_t(frames));
    const TDSP::TBuffer* source = in.InputBuffer();
    const int available = source ? std::min(frames, in.InputFrameCount()) : 0;
    float* target = out.Data();
    for (int i = 0; i < available; ++i) target[i] = (*source)[uint32_t(i)] * gain;
    for (int i = std::max(available, 0); i < frames; ++i) target[i] = 0.0f;
}

inline int RequestedFrames(const DAudioPort& out) {
    return out.HasRequestedFrames() ? out.RequestedFrames() : 0;
}

inline void RequestFromPeer(DAudioPort& in, int frames) {
    if (in.IsConnected()) static_cast<DAudioPort*>(in.Peer())->RequestFrames(frames);
}

// A bay's two exports with the buffers it owns for them, made at set-up (graph thread, never
// the audio thread) and freed with the bay's buffers.
struct StereoExports {
    DAudioPort& left;
    DAudioPort& right;
    std::unique_ptr<TDSP::TBuffer> leftBuffer, rightBuffer;

    StereoExports(DAudioPort& l, DAudioPort& r) : left(l), right(r) {}
    bool Ready() const { return leftBuffer && rightBuffer; }
    void Prepare(const DMessage& setup) {
        int32_t frames = 0;
        float rate = 44100.0f;
        setup.FindInt("maxbuf", frames);
        setup.FindFloat("samplerate", rate);
        if (frames <= 0) return;
        leftBuffer = TDSP::CreateTBuffer(uint32_t(frames), rate, left.Name());
        rightBuffer = TDSP::CreateTBuffer(uint32_t(frames), rate, right.Name());
        left.SetBuffer(leftBuffer.get());
        right.SetBuffer(rightBuffer.get());
    }
    void Release() {
        for (DAudioPort* port : {&left, &right}) {
            port->SetBuffer(nullptr);
            port->SetFrameCount(0);
        }
        leftBuffer.reset();
        rightBuffer.reset();
    }
};

}  // namespace quillfen::appsignal
