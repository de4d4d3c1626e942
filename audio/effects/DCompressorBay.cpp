/*
 * Compresses two channels with one linked compressor and reports the reduction on a meter node.
 * Attack, release and threshold are read from their nodes in each block, while a ratio change goes
 * from Notify through RequestRebuild to EffectRebuild. The program mode is kept twice, as a string
 * node and as the flag mProgram that processing reads. EffectInit creates the compressor that
 * EffectProcess uses unchecked, and EffectRelease destroys it.
 */
#include "audio/effects/DCompressorBay.h"

#include <initializer_list>

namespace quillfen {

DCompressorBay::DCompressorBay(const DString& name)
    : DEffectBay(name, "DCompressorBay"),
      mAttack(std::make_unique<DControlFloatNode>("attack", 0.5f, 50.0f, 10.0f, "msec")),
      mRelease(std::make_unique<DControlFloatNode>("release", 1.0f, 200.0f, 100.0f, "msec")),
      mThreshold(std::make_unique<DControlFloatNode>("threshold", 0.0f, 50.0f, 15.0f, "dB")),
      mRatio(std::make_unique<DControlFloatNode>("ratio", 2.0f, 10.0f, 4.0f, "Ratio")),
      mMeter(
          std::make_unique<DControlFloatNode>("meter", 0.0f, 1000000.0f, 0.0f, "reduction", true)),
      mProgramNode(std::make_unique<DControlStringNode>("program", "off")) {
    Build();
}

// The nodes are duplicated with their settings, but the compressor is not: the copy needs its own
// EffectInit before it can process.
DCompressorBay::DCompressorBay(const DCompressorBay& other)
    : DEffectBay(other),
      mAttack(std::make_unique<DControlFloatNode>(*other.mAttack)),
      mRelease(std::make_unique<DControlFloatNode>(*other.mRelease)),
      mThreshold(std::make_unique<DControlFloatNode>(*other.mThreshold)),
      mRatio(std::make_unique<DControlFloatNode>(*other.mRatio)),
      mMeter(std::make_unique<DControlFloatNode>(*other.mMeter)),
      mProgramNode(std::make_unique<DControlStringNode>("program", other.mProgramNode->Value())) {
    mProgramNode->SetChoices({"on", "off"});
    Build();
    // The flag is carried over by hand, since rebuilding the node does not set it here.
    mProgram.store(other.mProgram.load());
}

// Shared by both constructors, because a copy has nodes of its own to register. The two added with
// true are those Notify checks.
void DCompressorBay::Build() {
    AddNode(mAttack.get(), false);
    AddNode(mRelease.get(), false);
    AddNode(mThreshold.get(), false);
    AddNode(mRatio.get(), true);
    AddNode(mMeter.get(), false);
    AddNode(mProgramNode.get(), true);
    AddAudioPorts("channel1");
    AddAudioPorts("channel2");
}

DCompressorBay::~DCompressorBay() { Shutdown(); }

// Sets the flag and the node together so that processing and the displayed value agree.
void DCompressorBay::SetProgram(bool on) {
    mProgram.store(on);
    mProgramNode->SetValue(on ? "on" : "off");
}

void DCompressorBay::Notify(DMessagePtr message) {
    if (message) {
        float value = 0.0f;
        DString text;
        // An inactive effect needs no rebuild, because EffectInit reads the ratio when it creates
        // the compressor.
        if (message->FindFloat(mRatio->Path(), value) && IsActive()) RequestRebuild();
        // Any text other than "on" counts as off.
        if (message->FindString(mProgramNode->Path(), text)) mProgram.store(text == "on");
    }
    DEffectBay::Notify(message);
}

void DCompressorBay::RestoreValues(const DMessage& message) {
    // Values stored before the program mode existed switch it off.
    DString text;
    if (!message.FindStringItem(mProgramNode->Path(), text)) SetProgram(false);
    DEffectBay::RestoreValues(message);
}

void DCompressorBay::SetChangeTracking(bool on) {
    // Processing writes the meter in each block, so tracking it would count playback as a change;
    // it stays off whatever the argument.
    mMeter->SetChangeTracking(false);
    for (DNode* node :
         std::initializer_list<DNode*>{mAttack.get(), mRelease.get(), mThreshold.get(),
                                       mRatio.get(), &SwitchNode(), mProgramNode.get()})
        node->SetChangeTracking(on);
    SetOwnChangeTracking(on);
}

void DCompressorBay::EffectInit(int64_t, float, DMessagePtr) {
    mCompressor = TDSP::CreateTCompressor("comp");
    mCompressor->SetRatio(mRatio->Value());
    // Read again from the node, so the flag is right even if a change of the node never reached
    // Notify.
    mProgram.store(mProgramNode->Value() == "on");
}

// Does nothing without a compressor, and leaves it untouched when the ratio already matches.
void DCompressorBay::EffectRebuild() {
    if (mCompressor && mCompressor->Ratio() != mRatio->Value())
        mCompressor->SetRatio(mRatio->Value());
}

void DCompressorBay::EffectRelease(DMessagePtr) {
    // No further block will update the meter, so without this it would keep showing the last
    // reduction.
    mMeter->SetValue(0.0f);
    mCompressor.reset();
}

void DCompressorBay::EffectReset() {
    if (mCompressor) mCompressor->Reset();
}

void DCompressorBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                                   TDSP::TBuffer* const*, int32_t, int32_t, uint32_t, int32_t) {
    mCompressor->SetAttack(mAttack->Value());
    mCompressor->SetRelease(mRelease->Value());
    // The node holds a positive distance below full level, so it is negated: the default 15
    // becomes -15 dB.
    mCompressor->SetThreshold(-mThreshold->Value(), true);
    const float largest = mProgram.load(std::memory_order_relaxed)
                              ? mCompressor->ProcessLinkedTracked(inputs, outputs, 2)
                              : mCompressor->ProcessLinked(inputs, outputs, 2);
    // The meter shows the complement of the returned value: 1 reads as 0, and 0.7 reads as 0.3.
    mMeter->SetValue(1.0f - largest);
}

}  // namespace quillfen
