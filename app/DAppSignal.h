#pragma once
// Block helpers of the application's own bays (audio thread; no allocation).

#include <algorithm>

#include "audio/graph/DPort.h"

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

}  // namespace quillfen::appsignal
