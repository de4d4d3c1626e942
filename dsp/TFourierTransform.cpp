/*
 * Computes real transforms of length 2^order with FFTW, converting between its interleaved complex
 * layout and separate real and imaginary arrays. Build makes both plans and the conversion buffer
 * once; the transforms then all work through that buffer, so one object cannot serve two threads
 * at a time. Making and destroying plans takes one process-wide lock, executing them takes none.
 * Forward scales by 1 / length and Inverse does not scale, so the pair restores the signal.
 */
#include "dsp/TFourierTransform.h"

#include <fftw3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "core/DException.h"
#include "dsp/TAlignedStorage.h"

namespace TDSP {

namespace {
// FFTW's planner is not thread-safe; executing a finished plan is.
std::mutex gPlannerLock;

fftwf_plan AsPlan(void* p) { return static_cast<fftwf_plan>(p); }

// -1 means that no effort was set, and PlanningEffort then asks DefaultEffort on each call.
std::atomic<int> gEffort{-1};

TPlanningEffort DefaultEffort() {
    return std::getenv("LM_TEST") ? TPlanningEffort::kQuick : TPlanningEffort::kMeasured;
}
}  // namespace

void SetPlanningEffort(TPlanningEffort effort) { gEffort.store(static_cast<int>(effort)); }

TPlanningEffort PlanningEffort() {
    int effort = gEffort.load();
    return effort < 0 ? DefaultEffort() : static_cast<TPlanningEffort>(effort);
}

// The base forms do nothing: the output keeps its old contents and no error is raised.
void TFourierTransform::Forward(const TComplexBuffer&, TComplexBuffer&) {}
void TFourierTransform::Forward(const TBuffer&, TComplexBuffer&) {}
void TFourierTransform::Inverse(const TComplexBuffer&, TComplexBuffer&) {}
void TFourierTransform::Inverse(const TComplexBuffer&, TBuffer&) {}

TFourierTransformIPP::TFourierTransformIPP(int32_t order, const DString& name)
    : TFourierTransform(order, name), mLength(0), mKernels(&ActiveKernels()) {
    Build();
}

// A copy plans anew instead of sharing the handles, because each destructor destroys its own
// plans.
TFourierTransformIPP::TFourierTransformIPP(const TFourierTransformIPP& other)
    : TFourierTransform(other.mOrder, other.mName), mLength(0), mKernels(other.mKernels) {
    Build();
}

void TFourierTransformIPP::Build() {
    if (mOrder < 0 || mOrder > 24) DTHROW("TFourierTransformIPP: order out of range");
    mLength = 1u << mOrder;
    const int n = static_cast<int>(mLength);
    // Room for length / 2 + 1 complex bins of two floats: order 10 gives 1024 samples, 513 bins
    // and 1026 floats.
    mConversionBuffer = AllocateSamples(mLength + 2);
    // Used for planning only, since measuring overwrites its arrays. The plans later run on
    // callers' arrays, which must be aligned as this one is.
    float* real = AllocateSamples(mLength);
    if (!mConversionBuffer || !real) {
        FreeSamples(real);
        FreeSamples(mConversionBuffer);
        throw std::bad_alloc();
    }
    {
        std::lock_guard<std::mutex> guard(gPlannerLock);
        auto* spectrum = reinterpret_cast<fftwf_complex*>(mConversionBuffer);
        const TPlanningEffort effort = PlanningEffort();
        const unsigned flags = effort == TPlanningEffort::kQuick ? FFTW_ESTIMATE : FFTW_MEASURE;
        // The limit is global to FFTW and outlasts this call, so it is set each time, under the
        // lock. An effort that is neither quick nor measured measures without a limit.
        fftwf_set_timelimit(effort == TPlanningEffort::kMeasured ? 0.05 : FFTW_NO_TIMELIMIT);
        mForwardPlan = fftwf_plan_dft_r2c_1d(n, real, spectrum, flags);
        mInversePlan = fftwf_plan_dft_c2r_1d(n, spectrum, real, flags);
    }
    FreeSamples(real);
    // No destructor runs for an object whose constructor throws, so whatever was made is released
    // here first.
    if (!mForwardPlan || !mInversePlan) {
        std::lock_guard<std::mutex> guard(gPlannerLock);
        if (mForwardPlan) fftwf_destroy_plan(AsPlan(mForwardPlan));
        if (mInversePlan) fftwf_destroy_plan(AsPlan(mInversePlan));
        FreeSamples(mConversionBuffer);
        DTHROW("TFourierTransformIPP: no plan for this length");
    }
    std::memset(mConversionBuffer, 0, (mLength + 2) * sizeof(float));
}

TFourierTransformIPP::~TFourierTransformIPP() {
    {
        std::lock_guard<std::mutex> guard(gPlannerLock);
        if (mForwardPlan) fftwf_destroy_plan(AsPlan(mForwardPlan));
        if (mInversePlan) fftwf_destroy_plan(AsPlan(mInversePlan));
    }
    FreeSamples(mConversionBuffer);
}

void TFourierTransformIPP::ForwardUnscaled(const float* in, float* re, float* im) {
    // An out-of-place real-to-complex transform leaves its input intact, which is what permits the
    // const_cast.
    fftwf_execute_dft_r2c(AsPlan(mForwardPlan), const_cast<float*>(in),
                          reinterpret_cast<fftwf_complex*>(mConversionBuffer));
    mKernels->Deinterleave(re, im, mConversionBuffer, 1.0f, mLength / 2 + 1);
}

// Applies no scaling: fed from ForwardUnscaled, it yields the signal times the length.
void TFourierTransformIPP::InverseSplit(const float* re, const float* im, float* out) {
    mKernels->Interleave(mConversionBuffer, re, im, mLength / 2 + 1);
    // The complex-to-real transform may overwrite its input: the conversion buffer is ours.
    fftwf_execute_dft_c2r(AsPlan(mInversePlan), reinterpret_cast<fftwf_complex*>(mConversionBuffer),
                          out);
}

void TFourierTransformIPP::Forward(const TBuffer& in, TComplexBuffer& spectrum) {
    fftwf_execute_dft_r2c(AsPlan(mForwardPlan), const_cast<float*>(in.Data()),
                          reinterpret_cast<fftwf_complex*>(mConversionBuffer));
    // A constant 1 over 8 samples sums to 8 in bin 0, and the factor 1/8 brings it back to 1.
    mKernels->Deinterleave(spectrum.Real().Data(), spectrum.Imaginary().Data(), mConversionBuffer,
                           1.0f / static_cast<float>(mLength), mLength / 2 + 1);
}

void TFourierTransformIPP::Inverse(const TComplexBuffer& spectrum, TBuffer& out) {
    InverseSplit(spectrum.Real().Data(), spectrum.Imaginary().Data(), out.Data());
}

// Answers null for an order outside 0 to 24 or when memory runs out; other exceptions pass on to
// the caller.
std::unique_ptr<TFourierTransform> CreateTFourierTransform(int32_t order, const DString& name) {
    if (order < 0 || order > 24) return nullptr;
    try {
        return std::make_unique<TFourierTransformIPP>(order,
                                                      ObjectName(name, "TFourierTransformIPP"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
