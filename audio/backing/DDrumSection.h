#pragma once
// One loop of a drum part (a groove, a fill, a cymbal layer) with its mixing settings: pan, dry
// gain, reverb send, the intensity level it belongs to, and whether it is a fill or plays both as
// groove and through fills. It owns the loop's slice player; its gain matrix tells the drummer how
// much of each loop channel goes to each of the drummer's outputs (dry left, dry right, send left,
// send right).
//
// Sections are not attached to the node tree: their settings come from the part file through
// RestoreState, and their nodes reach no observer.
//
// Threads: built and restored on the drum loader's thread before the drummer sees it; afterwards
// the drummer reads the flags, the matrix and the player on the audio thread without a lock, and
// nothing changes them.

#include <cstdint>
#include <vector>

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlIntNode.h"
#include "audio/backing/DMultiRexPlayer.h"
#include "audio/graph/DControlStringNode.h"
#include "core/DNode.h"

namespace quillfen {

class DDrumSection : public DNode {
public:
    DDrumSection(const DString& name, uint32_t outputCount);
    ~DDrumSection() override;

    // The section owns the player from now on.
    void SetPlayer(DMultiRexPlayerPtr player);
    DMultiRexPlayer* Player() const { return mPlayer.get(); }
    void UpdateGains();
    float Gain(int row, uint32_t output) const { return mGains[row][output]; }
    int64_t Intensity() const { return mIntensity.Value(); }
    bool IsFill() const { return mIsFill; }
    bool IsBoth() const { return mIsBoth; }
    // Hands the player's release to the looper of the node (at once without one) and forgets it.
    void ReleasePlayer(DNode* node);

    void StoreState(DMessage& message) const override;
    void RestoreState(const DMessage& message) override;

    DControlFloatNode& PanNode() { return mPan; }
    DControlFloatNode& GainNode() { return mGain; }
    DControlFloatNode& WetGainNode() { return mWetGain; }
    DControlIntNode& IntensityNode() { return mIntensity; }
    DControlStringNode& RexFileNode() { return mRexFile; }

private:
    DControlFloatNode mPan{"pan", 0.0f, 1.0f, 0.5f, "pos"};
    DControlFloatNode mGain{"gain", 0.0f, 2.0f, 1.0f, "dB"};
    DControlFloatNode mWetGain{"wetgain", 0.0f, 1.0f, 0.5f, "dB"};
    DControlIntNode mIntensity{"intensity", 1, 100, 1, "sweat"};
    DControlStringNode mRexFile{"rexfile", "none"};
    DControlStringNode mActive{"active", "Off"};
    DControlStringNode mFill{"fill", "false"};
    DControlStringNode mMute{"mute", "false"};
    DControlStringNode mSolo{"solo", "false"};
    DControlStringNode mBoth{"both", "false"};
    bool mIsBoth = false;
    bool mIsFill = false;
    uint32_t mOutputCount;
    std::vector<float> mGains[2];
    DMultiRexPlayerPtr mPlayer;
};

}  // namespace quillfen
