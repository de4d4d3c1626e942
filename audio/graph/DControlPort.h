#pragma once
// The audio-graph side of a parameter: an audio port that also states the range, default and
// units of the control signal it stands for, so that a bay can build its parameter node from it.

#include "audio/graph/DPort.h"

namespace quillfen {

class DControlPort : public DAudioPort {
public:
    DControlPort(const DString& name, int direction, float minimum, float maximum, float defaultValue,
                 const DString& units);
    DControlPort(const DControlPort& other);
    ~DControlPort() override;

    void Connected(DPort* other) override;
    void Disconnected(DPort* other) override;

    float Min() const { return mMin; }
    float Max() const { return mMax; }
    float Default() const { return mDefault; }
    const DString& Units() const { return mUnits; }

private:
    float mMin;
    float mMax;
    float mDefault;
    DString mUnits;
};

}  // namespace quillfen
