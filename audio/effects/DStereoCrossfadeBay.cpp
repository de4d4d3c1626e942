/*
 * Blends four mono imports into a left and a right export, with the block length set by whoever
 * reads the exports. PropagateFrameCount hands the count requested on the left export up to the
 * connected sources, and Process then mixes that many frames into buffers owned here. Prepare has
 * to run first because it allocates those buffers; once ReleaseBuffers has dropped them, Process
 * returns before mixing.
 */
#include "audio/effects/DStereoCrossfadeBay.h"

#include <cmath>

namespace quillfen {

DStereoCrossfadeBay::DStereoCrossfadeBay(const DString& name)
    : DBay(name, "DStereoCrossfadeBay"),
      mLeft(std::make_unique<DAudioPort>("Left", DPort::kExport)),
      mRight(std::make_unique<DAudioPort>("Right", DPort::kExport)),
      mFade(std::make_unique<DControlFloatNode>("fade", 0.0f, 0.5f, 0.0f, "Mix")) {
    // Process picks imports by index, so reordering these names would swap channels or sources.
    const char* names[] = {"LeftA", "RightA", "LeftB", "RightB"};
    for (size_t i = 0; i < 4; ++i) {
        mImports[i] = std::make_unique<DAudioPort>(names[i], DPort::kImport);
        AddPort(mImports[i].get());
    }
    AddChild(mFade.get());
    AddPort(mLeft.get());
    AddPort(mRight.get());
}

DStereoCrossfadeBay::~DStereoCrossfadeBay() {
    // The ports and the fade node were registered by raw pointer, so they are unregistered before
    // the members that own them are destroyed.
    for (auto& port : mImports) {
        RemovePort(port.get());
        port->DisconnectAll();
    }
    for (DAudioPort* port : {mLeft.get(), mRight.get()}) {
        RemovePort(port);
        port->DisconnectAll();
    }
    RemoveChild(mFade.get());
}

void DStereoCrossfadeBay::Prepare(DMessage& setup) {
    int32_t maxbuf = 0;
    float rate = 44100.0f;
    setup.FindInt("maxbuf", maxbuf);
    setup.FindFloat("samplerate", rate);
    // Clamped before the cast: a maxbuf of -1 would otherwise turn into 4294967295 frames.
    const uint32_t frames = uint32_t(std::max(maxbuf, 0));
    for (size_t i = 0; i < 4; ++i) {
        mFallback[i] = TDSP::CreateTBuffer(frames, rate, "");
        mImports[i]->SetBuffer(mFallback[i].get());
        mImports[i]->SetFrameCount(int(frames));
    }
    mOutLeft = TDSP::CreateTBuffer(frames, rate, "");
    mOutRight = TDSP::CreateTBuffer(frames, rate, "");
}

void DStereoCrossfadeBay::ReleaseBuffers() {
    // The ports let go of their buffers first, so none is left pointing at freed memory.
    for (DAudioPort* port : {mImports[0].get(), mImports[1].get(), mImports[2].get(),
                             mImports[3].get(), mLeft.get(), mRight.get()}) {
        port->SetBuffer(nullptr);
        port->SetFrameCount(0);
    }
    for (auto& buffer : mFallback) buffer.reset();
    mOutLeft.reset();
    mOutRight.reset();
}

void DStereoCrossfadeBay::PropagateFrameCount() {
    if (!mLeft->HasRequestedFrames()) return;
    const int n = mLeft->RequestedFrames();
    for (auto& port : mImports)
        if (port->IsConnected() && port->Peer())
            static_cast<DAudioPort*>(port->Peer())->RequestFrames(n);
}

void DStereoCrossfadeBay::Process() {
    // -1 means neither export was asked for frames, which keeps a request for 0 frames distinct.
    int n = -1;
    if (mLeft->HasRequestedFrames())
        n = mLeft->RequestedFrames();
    else if (mRight->HasRequestedFrames())
        n = mRight->RequestedFrames();
    if (n < 0) {
        mLeft->SetFrameCount(0);
        mRight->SetFrameCount(0);
        return;
    }
    TDSP::TBuffer* in[4];
    for (size_t i = 0; i < 4; ++i) {
        in[i] = mImports[i]->InputBuffer();
        if (!in[i]) return;
    }
    // Both outputs are created with the same size, so checking the left one bounds the writes to
    // both.
    if (!mOutLeft || uint32_t(n) > mOutLeft->Capacity()) return;
    // At fade 0.25, theta is 0.3927, giving gA 0.9239 and gB 0.3827, whose squares add up to 1.
    const float theta = mFade->Value() * float(M_PI) * 0.5f;
    const float gA = std::cos(theta);
    const float gB = std::sin(theta);
    float* left = mOutLeft->Data();
    float* right = mOutRight->Data();
    // A source shorter than the block (an unprepared feeder) contributes what it holds.
    auto frames = [n](const TDSP::TBuffer* b) { return std::min<int>(n, int(b->Capacity())); };
    // Cleared over the full block because the sources are added in: with n = 512 and a source
    // holding 256, the later frames carry only the other source.
    for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
    for (int i = 0, m = frames(in[0]); i < m; ++i) left[i] += in[0]->Data()[i] * gA;
    for (int i = 0, m = frames(in[2]); i < m; ++i) left[i] += in[2]->Data()[i] * gB;
    for (int i = 0, m = frames(in[1]); i < m; ++i) right[i] += in[1]->Data()[i] * gA;
    for (int i = 0, m = frames(in[3]); i < m; ++i) right[i] += in[3]->Data()[i] * gB;
    mOutLeft->Resize(uint32_t(n));
    mOutRight->Resize(uint32_t(n));
    // Set on each block, since Prepare gives the exports no buffer and ReleaseBuffers clears them.
    mLeft->SetBuffer(mOutLeft.get());
    mLeft->SetFrameCount(n);
    mRight->SetBuffer(mOutRight.get());
    mRight->SetFrameCount(n);
}

}  // namespace quillfen
