/*
 * Pans a stereo pair by multiplying each side with a gain looked up from the "pan" control. The
 * tables are built once by Tables and shared; EffectInit stores plain pointers to them, which
 * EffectProcess needs before its first block. A moving pan is looked up for the whole block, a
 * steady one just once.
 */
#include "audio/effects/DPannerBay.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace quillfen {

namespace {

struct PanTables {
    std::unique_ptr<TDSP::TLookupTable> left;
    std::unique_ptr<TDSP::TLookupTable> right;
};

// Built on first use and kept for the life of the process.
const PanTables& Tables() {
    static const PanTables tables = [] {
        constexpr uint32_t kPoints = 100;
        auto left = TDSP::CreateTBuffer(kPoints, 0.0f, "Left Panner Shape");
        auto right = TDSP::CreateTBuffer(kPoints, 0.0f, "Right Panner Shape");
        for (uint32_t i = 0; i < kPoints; ++i) {
            // The step is 2/99, so the 100 points run from -1 to 1. At i = 0 the cosine is 0: left
            // gain 1, right gain 0.
            const float x = float(i) * 0.02020202f - 1.0f;
            const float c = std::cos(x * float(M_PI) / 2.0f);
            left->Set(x <= 0.0f ? 1.0f : c, i);
            right->Set(x <= 0.0f ? c : 1.0f, i);
        }
        return PanTables{TDSP::CreateTLookupTable(left.get(), -1.0f, 1.0f, 0, "LeftGains"),
                         TDSP::CreateTLookupTable(right.get(), -1.0f, 1.0f, 0, "RightGains")};
    }();
    return tables;
}

}  // namespace

DPannerBay::DPannerBay(const DString& name) : DEffectBay(name, "DPannerBay") { Build(); }

DPannerBay::DPannerBay(const DPannerBay& other) : DEffectBay(other) { Build(); }

void DPannerBay::Build() {
    AddAudioPorts("left");
    AddAudioPorts("right");
    AddControl("pan", -1.0f, 1.0f, 0.0f, "pan");
}

DPannerBay::~DPannerBay() { Shutdown(); }

float DPannerBay::LeftGain(float pan) { return Tables().left->LookUp(pan); }
float DPannerBay::RightGain(float pan) { return Tables().right->LookUp(pan); }

void DPannerBay::EffectInit(int64_t, float, DMessagePtr) {
    // Not owned: the tables outlive every bay, so no release is needed.
    mLeftGains = Tables().left.get();
    mRightGains = Tables().right.get();
}

void DPannerBay::EffectProcess(TDSP::TBuffer* const* inputs, TDSP::TBuffer* const* outputs,
                               TDSP::TBuffer* const* controls, int32_t, int32_t, uint32_t,
                               int32_t ramped) {
    const TDSP::TBuffer& pan = *controls[0];
    if (ramped) {
        // The output first holds the gains and is then multiplied by the input, so an output must
        // not share memory with an input.
        mLeftGains->LookUp(pan, *outputs[0]);
        outputs[0]->Multiply(*inputs[0]);
        mRightGains->LookUp(pan, *outputs[1]);
        outputs[1]->Multiply(*inputs[1]);
        return;
    }
    // Without a ramp the first value stands for the whole block.
    const float p = pan[0];
    outputs[0]->Multiply(*inputs[0], mLeftGains->LookUp(p));
    outputs[1]->Multiply(*inputs[1], mRightGains->LookUp(p));
}

}  // namespace quillfen
