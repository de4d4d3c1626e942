#pragma once
// The parameter node of every continuous setting: effect and mixer parameters, layer gain and
// pan, meters, automation targets. Controls move the normal value (0..1); bays read the value;
// the scaling mode is the law between the two. Both travel together in one value notice.
//
// Threads: value and normal value are atomics, so bays on the audio thread and views on theirs
// read them without a lock. A value is set by one thread at a time: the thread of the node's
// looper (the audio thread for nodes inside a running graph), which other threads reach by
// posting a code-3 request rather than by calling the setters.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/graph/DControlNumberNode.h"

namespace quillfen {

class DControlFloatNode : public DControlNumberNode<DControlFloatNode, float> {
public:
    enum ScaleMode {
        kScaleNone = 0,
        kScaleLinear = 1,
        kScaleLog = 2,
        kScaleNone3 = 3,
        kScaleGain = 4,
        kScaleCustom = 5
    };
    // Declared beside the enum, whose name would otherwise hide the inherited accessor.
    int ScaleMode() const { return mScaleMode; }
    static constexpr float kTolerance = 0.001f;

    DControlFloatNode(const DString& name, float minimum, float maximum, float defaultValue,
                      const DString& units, bool pooled = false, bool alwaysNotify = false);
    DControlFloatNode(const DString& name, bool pooled = false, bool alwaysNotify = false);
    DControlFloatNode(const DControlFloatNode& other);
    ~DControlFloatNode() override;

    float Default() const { return mDefault; }
    bool IsAlwaysNotify() const { return mAlwaysNotify; }

    void SetMin(float v);
    void SetMax(float v);
    void SetDefault(float v) { mDefault = v; }
    void SetScale(int mode);

    float Normalise(float value) const;
    float Denormalise(float normal) const;

    void StoreState(DMessage& message) const override;

    virtual void SetValue(float value);
    virtual void SetNormal(float normal);

    // |a − c| within the tolerance of both; never true when either is 0.
    static bool NearlyEqual(float a, float c, float tolerance);

protected:
    // Clamps into the range, whichever way round its ends are.
    float Clamp(float value) const;

private:
    float mTolerance = kTolerance;
    bool mAlwaysNotify;
    float mDefault;
};

}  // namespace quillfen
