#pragma once
// One parameter as a control signal of the audio graph. Once per block the bay publishes its
// node's value on the export "export": a single sample (frame count 1) while the value holds, or a
// per-sample line from the previous value when it moved, so the consumer glides without steps.
// On connection to a control port the node adopts that port's range, default, units and scaling,
// so an effect's own AddControl call decides what its parameter looks like.
//
// Threads: Process runs on the audio thread and reads the node's atomic value; the value is set on
// the node's looper (SetValue), which is the only synchronisation. Prepare and ReleaseBuffers run
// on the thread that sets the graph up.

#include <memory>

#include "audio/graph/DBay.h"
#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DControlPort.h"

namespace quillfen {

class DControlBay : public DBay {
public:
    DControlBay(const DString& name, float defaultValue);
    // Copies the node's settings and value and the port's settings; the copied node is neither a
    // child of the copy nor observed by it.
    DControlBay(const DControlBay& other);
    ~DControlBay() override;

    DControlBay* Clone() const override;
    void Prepare(DMessage& setup) override;
    void ReleaseBuffers() override;
    void Process() override;
    void PortConnected(DPort* other) override;
    void PortDisconnected(DPort* other) override {}

    float Value() const { return mNode->Value(); }
    void SetValue(float value) { mNode->SetValue(value); }
    DControlFloatNode& Node() { return *mNode; }
    DControlPort& Export() { return *mExport; }
    float LastValue() const { return mLast; }

private:
    std::unique_ptr<DControlFloatNode> mNode;
    std::unique_ptr<DControlPort> mExport;
    std::unique_ptr<TDSP::TBuffer> mBuffer;
    float mLast = 0.0f;
    bool mNodeIsChild = false;
};

}  // namespace quillfen
