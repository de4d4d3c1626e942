#pragma once
// The drum room of a drummer bay: a reverb fed by the drummer's send outputs and the ambience
// crossfade between the dry drums and that reverb. The effect slots provide the real room; until
// one is installed the bay holds this pass-through, which plays the dry drums unchanged and has
// no fade (so its reverb never switches on).
//
// Threads: Process on the audio thread; the rest on the bay's looper between periods.

#include <cstdint>

#include "core/DMessage.h"

namespace quillfen {

class DNode;

class DDrumRoom {
public:
    virtual ~DDrumRoom() = default;
    virtual void Prepare(int32_t maxbuf, float sampleRate) {}
    virtual void SetReverbOn(bool on) { mReverbOn = on; }
    bool IsReverbOn() const { return mReverbOn; }
    // The crossfade's "fade" value (0: dry only) and its node, observed by the bay; none here.
    virtual float Fade() const { return 0.0f; }
    virtual DNode* FadeNode() { return nullptr; }
    // Settings from a part file's "REVERB" keys, rebased onto the bay's path.
    virtual void RestoreReverb(const DMessage& message) {}
    virtual void StoreValues(DMessage& message) const {}
    virtual void RestoreValues(const DMessage& message) {}
    // Mixes a period: null inputs are silent.
    virtual void Process(const float* dryLeft, const float* dryRight, const float* sendLeft,
                         const float* sendRight, float* outLeft, float* outRight, int32_t frames) {
        for (int32_t i = 0; i < frames; ++i) {
            outLeft[i] = dryLeft ? dryLeft[i] : 0.0f;
            outRight[i] = dryRight ? dryRight[i] : 0.0f;
        }
    }

private:
    bool mReverbOn = false;
};

}  // namespace quillfen
