#pragma once
// An audio port with a twin of the opposite direction, through which a bay passes another bay's
// audio unchanged: an import connected to a pirate export reads the buffer of whatever feeds the
// twin, and frame counts announced on the pirate export reach the export feeding the twin.
// Only the main half is listed in a bay; the twin has no owner and is applied through it.

#include "audio/graph/DPort.h"

namespace quillfen {

class DPiratePort : public DAudioPort {
public:
    DPiratePort(const DString& name, int direction);
    ~DPiratePort() override;

    void Connected(DPort* other) override;
    void ApplyConnectRequests() override;
    void ApplyDisconnectRequests() override;
    int FrameCount() const override;
    TDSP::TBuffer* Buffer() const override;
    const DAudioPort* Source() const override;
    void RequestFrames(int count) override;
    void SetOwner(DBay* owner) override;
    // The twin carries its main half's key, so bays fed through a pirate pair are ordered after
    // the bay that owns the pair.
    void PushOrderKey() override;

    DPiratePort* Twin() const { return mTwin; }
    bool IsTwin() const { return mIsTwin; }

private:
    DPiratePort(const DString& name, int direction, DPiratePort* main);

    bool mIsTwin = false;
    DPiratePort* mTwin = nullptr;
};

}  // namespace quillfen
