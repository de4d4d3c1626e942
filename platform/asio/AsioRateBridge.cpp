#include "platform/asio/AsioRateBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillfen::asio {
namespace {

// Half the filter length, in samples of the lower rate: 32 keeps the pass band flat and the
// images below -100 dB up to 20 kHz at 44100 Hz, at a few microseconds a period.
constexpr unsigned kHalfLength = 32;

// Feeds zeros so that the first real output frame lines up with the first real input frame.
void Prime(Resampler& resampler) {
    resampler.reset();
    resampler.inp_count = unsigned(resampler.inpsize() / 2 - 1);
    resampler.inp_data = nullptr;
    resampler.out_count = 1u << 20;
    resampler.out_data = nullptr;
    resampler.process();
}

}  // namespace

long AsioRateBridge::HostBlockFor(double serverRate, double hostRate, long serverPeriod,
                                  long minimum) {
    const double frames = double(serverPeriod) * hostRate / serverRate;
    long block = 1;
    while (double(block) < frames) block *= 2;
    if (block > 1 && double(block) - frames > frames - double(block / 2)) block /= 2;
    return std::max(block, minimum);
}

bool AsioRateBridge::Setup(unsigned serverRate, unsigned hostRate, long serverPeriod,
                           long hostBlock, long inputs, long outputs) {
    if (serverRate == 0 || hostRate == 0 || serverPeriod <= 0 || hostBlock <= 0) return false;
    // A side without channels still runs its resampler on silence, so that both queues keep
    // the host's pace.
    mInputs = std::max(1L, inputs);
    mOutputs = std::max(1L, outputs);
    if (mIn.setup(serverRate, hostRate, unsigned(mInputs), kHalfLength) != 0 ||
        mOut.setup(hostRate, serverRate, unsigned(mOutputs), kHalfLength) != 0)
        return false;
    mServerPeriod = serverPeriod;
    mHostBlock = hostBlock;
    const double ratio = double(hostRate) / double(serverRate);
    const long hostPerPeriod = long(std::ceil(double(serverPeriod) * ratio));
    // A host frame reaches the input queue this late after its server frame (the input
    // resampler's look-ahead); the output resampler looks ahead into the output queue by its own
    // half length; and the host makes whole blocks only. The silent start covers all three.
    mInputDelay = long(std::ceil(double(mIn.inpsize() / 2 + 1) * ratio));
    mSilentStart = mHostBlock + mInputDelay + mOut.inpsize() / 2 + 4;
    mOutputDelay = mSilentStart - mInputDelay;
    mInCapacity = mHostBlock + hostPerPeriod + 16;
    mOutCapacity = mSilentStart + 2 * (mHostBlock + hostPerPeriod) + mOut.inpsize() + 16;
    mInQueue.assign(std::size_t(mInCapacity * mInputs), 0.0f);
    mOutQueue.assign(std::size_t(mOutCapacity * mOutputs), 0.0f);
    mScratch.assign(std::size_t(serverPeriod * std::max(mInputs, mOutputs)), 0.0f);
    Reset();
    return true;
}

void AsioRateBridge::Reset() {
    Prime(mIn);
    Prime(mOut);
    mInFill = 0;
    std::fill(mOutQueue.begin(), mOutQueue.end(), 0.0f);
    mOutFill = mSilentStart;
    mUnderruns = 0;
}

void AsioRateBridge::PushInput(long frames, const float* const* in) {
    frames = std::min(frames, mServerPeriod);
    float* scratch = nullptr;
    if (in) {
        scratch = mScratch.data();
        for (long c = 0; c < mInputs; ++c) {
            const float* from = in[c];
            for (long i = 0; i < frames; ++i) scratch[i * mInputs + c] = from ? from[i] : 0.0f;
        }
    }
    mIn.inp_count = unsigned(frames);
    mIn.inp_data = scratch;
    mIn.out_count = unsigned(mInCapacity - mInFill);
    mIn.out_data = mInQueue.data() + mInFill * mInputs;
    mIn.process();
    mInFill = mInCapacity - long(mIn.out_count);
    if (mIn.inp_count > 0) mUnderruns.fetch_add(1, std::memory_order_relaxed);
}

void AsioRateBridge::TakeHostBlock(float* const* hostIn) {
    for (long c = 0; c < mInputs; ++c) {
        float* to = hostIn ? hostIn[c] : nullptr;
        if (!to) continue;
        for (long i = 0; i < mHostBlock; ++i) to[i] = mInQueue[std::size_t(i * mInputs + c)];
    }
    mInFill -= mHostBlock;
    std::memmove(mInQueue.data(), mInQueue.data() + mHostBlock * mInputs,
                 sizeof(float) * std::size_t(mInFill * mInputs));
}

void AsioRateBridge::GiveHostBlock(const float* const* hostOut) {
    if (mOutFill + mHostBlock > mOutCapacity) {
        mUnderruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    float* to = mOutQueue.data() + mOutFill * mOutputs;
    for (long c = 0; c < mOutputs; ++c) {
        const float* from = hostOut ? hostOut[c] : nullptr;
        for (long i = 0; i < mHostBlock; ++i) to[i * mOutputs + c] = from ? from[i] : 0.0f;
    }
    mOutFill += mHostBlock;
}

void AsioRateBridge::PullOutput(long frames, float* const* out) {
    frames = std::min(frames, mServerPeriod);
    mOut.inp_count = unsigned(mOutFill);
    mOut.inp_data = mOutQueue.data();
    mOut.out_count = unsigned(frames);
    mOut.out_data = mScratch.data();
    mOut.process();
    const long consumed = mOutFill - long(mOut.inp_count);
    const long made = frames - long(mOut.out_count);
    if (made < frames) {
        mUnderruns.fetch_add(1, std::memory_order_relaxed);
        std::fill(mScratch.begin() + made * mOutputs, mScratch.begin() + frames * mOutputs, 0.0f);
    }
    mOutFill -= consumed;
    std::memmove(mOutQueue.data(), mOutQueue.data() + consumed * mOutputs,
                 sizeof(float) * std::size_t(mOutFill * mOutputs));
    if (!out) return;
    for (long c = 0; c < mOutputs; ++c) {
        float* to = out[c];
        if (!to) continue;
        for (long i = 0; i < frames; ++i) to[i] = mScratch[std::size_t(i * mOutputs + c)];
    }
}

}  // namespace quillfen::asio
