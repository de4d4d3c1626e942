/*
 * Turns one parameter node into a control signal that is refreshed once per block. Prepare
 * allocates and fills the buffer, Process compares the node's value with mLast and writes either a
 * held value or a line, and ReleaseBuffers takes the buffer away again. mLast carries the value
 * from block to block, so whatever sets the node without wanting a glide must set mLast too.
 */
#include "audio/effects/DControlBay.h"

namespace quillfen {

DControlBay::DControlBay(const DString& name, float defaultValue)
    : DBay(name, "DControlBay"),
      mNode(std::make_unique<DControlFloatNode>(name, 0.0f, 1.0f, defaultValue, "Units")),
      mExport(std::make_unique<DControlPort>("export", DPort::kExport, 0.0f, 1.0f, 0.5f, "Units")) {
    AddPort(mExport.get());
    AddChild(mNode.get());
    mNodeIsChild = true;
    mNode->AddTarget(this);
}

DControlBay::DControlBay(const DControlBay& other)
    : DBay(other.Name(), other.ClassName()),
      mNode(std::make_unique<DControlFloatNode>(*other.mNode)),
      mExport(std::make_unique<DControlPort>(*other.mExport)),
      mLast(other.mLast) {
    AddPort(mExport.get());
}

DControlBay::~DControlBay() {
    RemovePort(mExport.get());
    mExport->DisconnectAll();
    mNode->RemoveTarget(this);
    if (mNodeIsChild) RemoveChild(mNode.get());
}

DControlBay* DControlBay::Clone() const { return new DControlBay(*this); }

void DControlBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    float rate = 44100.0f;
    setup.FindInt("maxbuf", maxbuf);
    setup.FindFloat("samplerate", rate);
    mBuffer = TDSP::CreateTBuffer(uint32_t(std::max(maxbuf, 0)), rate, "");
    // Filling the buffer and mLast with the same value makes the first block a held one instead of
    // a glide from a stale value.
    mBuffer->Set(mNode->Value());
    mLast = mNode->Value();
}

void DControlBay::ReleaseBuffers() {
    // The port lets go of the buffer before it is freed, so the export never points at released
    // memory.
    mExport->SetFrameCount(0);
    mExport->SetBuffer(nullptr);
    mBuffer.reset();
}

void DControlBay::Process() {
    if (!mBuffer) return;
    const float v = mNode->Value();
    const uint32_t m = mBuffer->Size();
    float* b = mBuffer->Data();
    bool ramped = false;
    if (v == mLast) {
        // After a ramp b[0] still holds the old value, which triggers one refill; later held
        // blocks skip it.
        if (m > 0 && b[0] != v) mBuffer->Set(v);
    } else {
        // The line starts at the old value and stops one step short of the new one, which the
        // next block then holds.
        const float step = m > 0 ? (v - mLast) / float(m) : 0.0f;
        // From 0 to 1 over four samples this writes 0, 0.25, 0.5, 0.75.
        for (uint32_t i = 0; i < m; ++i) b[i] = mLast + float(i) * step;
        ramped = true;
    }
    mLast = v;
    if (mExport->HasRequestedFrames()) {
        mExport->SetFrameCount(ramped ? mExport->RequestedFrames() : 1);
        mExport->SetBuffer(mBuffer.get());
    }
}

void DControlBay::PortConnected(DPort* other) {
    if (auto* port = dynamic_cast<DControlPort*>(other)) {
        mNode->SetMin(port->Min());
        mNode->SetMax(port->Max());
        mNode->SetDefault(port->Default());
        mNode->SetValue(port->Default());
        // Keeps the adopted default from being played as a ramp.
        mLast = mNode->Value();
        mNode->SetUnits(port->Units());
        const DString& units = port->Units();
        if (units == "Gain")
            mNode->SetScale(DControlFloatNode::kScaleGain);
        else if (units == "Herz" || units == "Drive")
            mNode->SetScale(DControlFloatNode::kScaleLog);
    }
    DBay::PortConnected(other);
}

}  // namespace quillfen
