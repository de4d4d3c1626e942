/*
 * Holds one drum section's controls as child nodes and turns pan, gain and wet gain into a table
 * of gains from player channels to outputs. The table depends on the player's channel count, so it
 * is worked out again when a player arrives and after a state is restored.
 */
#include "audio/backing/DDrumSection.h"

#include "audio/backing/DMultiRexPlayer.h"
#include "audio/backing/DPanTables.h"

namespace quillfen {

DDrumSection::DDrumSection(const DString& name, uint32_t outputCount)
    : DNode(name, "DNode"), mOutputCount(outputCount) {
    mGain.SetScale(DControlFloatNode::kScaleGain);
    mFill.SetChoices({"true", "false"});
    mActive.SetChoices({"On", "Off"});
    for (DNode* node :
         std::initializer_list<DNode*>{&mPan, &mGain, &mWetGain, &mIntensity, &mRexFile, &mActive,
                                       &mFill, &mMute, &mSolo, &mBoth})
        AddChild(node);
    mGains[0].assign(outputCount, 0.0f);
    mGains[1].assign(outputCount, 0.0f);
    DPanTables::Section();
}

DDrumSection::~DDrumSection() {
    mPlayer.reset();
    for (DNode* node : Children()) RemoveChild(node);
}

// A null player leaves the gains and the file node as they were.
void DDrumSection::SetPlayer(DMultiRexPlayerPtr player) {
    mPlayer = std::move(player);
    UpdateGains();
    if (!mPlayer) return;
    const DString name = mPlayer->Name();
    mRexFile.SetChoices({name});
    mRexFile.SetValue(name);
}

void DDrumSection::UpdateGains() {
    // The rows below are written up to index 3, so a section with fewer than four outputs keeps
    // its zero gains.
    if (!mPlayer || mOutputCount < 4) return;
    const DPanTables& law = DPanTables::Section();
    const float p = mPan.Value();
    const float g = mGain.Value();
    const float w = mWetGain.Value();
    std::vector<float>& l = mGains[0];
    std::vector<float>& r = mGains[1];
    switch (mPlayer->Channels()) {
        case 2: {
            // Stereo pan only lowers the far side: at 0.75 the right stays at 1 and the left is
            // looked up at 0.5; at the centre both are 1. Each channel feeds its own side, and the
            // wet gain follows neither pan nor gain.
            const float left = p <= 0.5f ? 1.0f : law.left->LookUp((p - 0.5f) * 2.0f);
            const float right = p >= 0.5f ? 1.0f : law.right->LookUp(p * 2.0f);
            l[0] = left * g, l[1] = 0.0f, l[2] = w, l[3] = 0.0f;
            r[0] = 0.0f, r[1] = right * g, r[2] = 0.0f, r[3] = w;
            break;
        }
        case 1:
            // The single channel feeds both sides, so both curves are read at the pan itself.
            l[0] = law.left->LookUp(p) * g, l[1] = law.right->LookUp(p) * g, l[2] = w, l[3] = w;
            r[0] = r[1] = r[2] = r[3] = 0.0f;
            break;
        default:
            break;
    }
}

void DDrumSection::ReleasePlayer(DNode* node) {
    if (!mPlayer) return;
    // Ownership passes to the job, which leaves the section without a player.
    DRexReleaseJob::Make().Post(node, mPlayer.release());
}

void DDrumSection::StoreState(DMessage& message) const {
    const DString prefix = Name() + ".";
    message.AddFloat(prefix + "gain", mGain.Value());
    message.AddFloat(prefix + "pan", mPan.Value());
    message.AddFloat(prefix + "wetgain", mWetGain.Value());
    message.AddInt64(prefix + "intensity", mIntensity.Value());
    message.AddString(prefix + "rexfile", mRexFile.Value());
    message.AddString(prefix + "fill", mFill.Value());
    message.AddString(prefix + "both", mBoth.Value());
    // Written only for a player with a nonzero loop length, so a reader must accept a missing key.
    if (mPlayer && mPlayer->LoopLength() != 0)
        message.AddInt64(prefix + "length", mPlayer->LoopLength());
}

// A missing key leaves its control unchanged. The file name and length are not read here; the file
// node is set by SetPlayer.
void DDrumSection::RestoreState(const DMessage& message) {
    const DString prefix = Name() + ".";
    float f = 0.0f;
    int64_t i = 0;
    DString s;
    if (message.FindFloat(prefix + "gain", f)) mGain.SetValue(f);
    if (message.FindFloat(prefix + "pan", f)) mPan.SetValue(f);
    if (message.FindFloat(prefix + "wetgain", f)) mWetGain.SetValue(f);
    if (message.FindInt64(prefix + "intensity", i)) mIntensity.SetValue(i);
    if (message.FindString(prefix + "fill", s)) {
        mFill.SetValue(s);
        mIsFill = s == "true";
    }
    if (message.FindString(prefix + "both", s)) {
        mBoth.SetValue(s);
        mIsBoth = s == "true";
    }
    // Does nothing without a player; SetPlayer then works out the gains from the restored values.
    UpdateGains();
}

}  // namespace quillfen
