/*
 * Keeps recent samples in a circular line and reads them back a whole or fractional number of
 * samples late. A block is written first and read afterwards, with delays counted from the newest
 * sample, so a block read at delay 0 ends with the sample just written. mWriteIndex marks that
 * sample and is not wrapped when it advances; masking it with the power-of-two length finds the
 * place in the line.
 */
#include "dsp/TDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace TDSP {

TDelay::TDelay(uint32_t length, float samplingRate, int32_t mode, const DString& name)
    : TDSPObject(name), mMode(mode), mSamplingRate(samplingRate) {
    // Rounded up so that an AND with mMask can stand in for a modulo: a length of 20 gives 32 and
    // a mask of 31, and a length of 0 gives one sample.
    uint32_t n = 1;
    while (n < length) n <<= 1;
    mLength = n;
    mMask = n - 1;
    mLine.assign(n, 0.0f);
}

void TDelay::Reset() {
    std::fill(mLine.begin(), mLine.end(), 0.0f);
    mWriteIndex = 0;
}

void TDelay::SetSamplingRate(float rate) {
    mSamplingRate = rate;
    Reset();
}

void TDelay::Write(const TBuffer& buffer) { WriteBlock(buffer.Data(), buffer.Size()); }

void TDelay::WriteBlock(const float* x, uint32_t n) {
    uint32_t start = (mWriteIndex + 1) & mMask;
    // The first copy stops at the end of the line and the rest goes on from 0. With a line of 32,
    // mWriteIndex 28 and 8 samples, 3 go to 29..31 and 5 to 0..4; the index becomes 36, which
    // masks to 4.
    uint32_t first = std::min(n, mLength - start);
    std::memcpy(mLine.data() + start, x, first * sizeof(float));
    // Longer than the line: only the newest samples stay, wrapping as often as needed.
    for (uint32_t done = first; done < n;) {
        uint32_t run = std::min(n - done, mLength);
        std::memcpy(mLine.data(), x + done, run * sizeof(float));
        done += run;
    }
    mWriteIndex += n;
}

// Output k is At(delay + count - 1 - k): the oldest first, so the run is ascending in the line
// and is copied in at most two pieces (count whole lines or more: wrapping as often as needed).
void TDelay::ReadBlock(float* out, uint32_t count, uint32_t delay) const {
    // With a line of 32, mWriteIndex 36, a delay of 1 and 8 samples this is 28: positions 28 to 31
    // and then 0 to 3 are copied, ending one sample before the newest.
    uint32_t from = (mWriteIndex - delay - count + 1) & mMask;
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = std::min(count - done, mLength - from);
        std::memcpy(out + done, mLine.data() + from, run * sizeof(float));
        done += run;
        from = 0;
    }
}

float TDelay::ClampDelay(float delay) const {
    // Interpolation also reads the sample one further back, so the longest delay is two below the
    // length: 30 for a line of 32.
    const float longest = static_cast<float>(mLength > 1 ? mLength - 2 : 0);
    // The negated comparison sends NaN to 0 as well; a plain test for delay < 0 would let it
    // through to the integer conversion.
    if (!(delay >= 0.0f)) return 0.0f;
    return delay > longest ? longest : delay;
}

float TDelay::ReadSample(float delay) const {
    const float d = ClampDelay(delay);
    const uint32_t i = static_cast<uint32_t>(d);
    const float f = d - static_cast<float>(i);
    return f * At(i + 1) + (1.0f - f) * At(i);
}

void TDelay::Read(TBuffer& out, uint32_t delay) const {
    // A buffer at another sampling rate is left untouched, so its old contents remain.
    if (out.SamplingRate() != mSamplingRate) return;
    ReadBlock(out.Data(), out.Size(), delay);
}

void TDelay::Read(TBuffer& out, float delay) const {
    if (out.SamplingRate() != mSamplingRate) return;
    const float d = ClampDelay(delay);
    if (mMode == kHold) return Read(out, static_cast<uint32_t>(d));
    const uint32_t n = out.Size();
    float* y = out.Data();
    const uint32_t i = static_cast<uint32_t>(d);
    const float f = d - static_cast<float>(i), g = 1.0f - f;
    // Output k reads the line at older = start + k and newer = start + k + 1. Where that run
    // does not wrap, the buffer's kernels read it straight from the line, in the same
    // operations as the masked reads below (f·older, then plus g·newer), so with the same values.
    const uint32_t start = (mWriteIndex - i - n) & mMask;
    // The newer samples reach index start + n, hence the strict comparison: in a line of 32, 8
    // samples with start 23 end at 31 and fit, while with start 24 they wrap.
    if (n && start + n < mLength) {
        const float* older = mLine.data() + start;
        out.Kernels().MultiplyScalar(y, older, f, n);
        out.Kernels().AccumulateScalar(y, older + 1, g, n);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = i + (n - 1 - k);
        y[k] = f * At(at + 1) + g * At(at);
    }
}

void TDelay::Read(TBuffer& out, const TBuffer& delays) const {
    if (out.SamplingRate() != mSamplingRate) return;
    const float* d = delays.Data();
    float* y = out.Data();
    for (uint32_t k = 0, n = out.Size(); k < n; ++k) y[k] = ReadSample(d[k]);
}

void TDelay::ReadTime(TBuffer& out, const TBuffer& times) const {
    if (out.SamplingRate() != mSamplingRate) return;
    const float* t = times.Data();
    float* y = out.Data();
    for (uint32_t k = 0, n = out.Size(); k < n; ++k) y[k] = ReadSample(t[k] * mSamplingRate);
}

bool TDelay::UnitTest() {
    std::printf("<TDelay Tests>\n");
    bool all = true;
    for (int32_t mode : {kHold, kLinear}) {
        std::printf(mode == kHold ? "\tHold Interpolation Tests...\n"
                                  : "\tLinear Interpolation Tests...\n");
        std::unique_ptr<TBuffer> input(CreateTBuffer(8, 44100, "input")),
            output(CreateTBuffer(8, 44100, "output")), test(CreateTBuffer(8, 44100, "test"));
        std::unique_ptr<TDelay> delay(CreateTDelay(20, 44100, mode, "delay"));
        const char* titles[] = {"uint32 based delay", "float based delay", "time based delay"};
        for (int form = 0; form < 3; ++form) {
            delay->Reset();
            bool same = true;
            // Four blocks make 32 samples, enough to cross the end of the line. On this ramp a
            // delay of 1.1 reads 0.1 lower than a delay of 1, which is where the linear mode's
            // sample - 0.1 comes from.
            for (int block = 0; block < 4; ++block) {
                for (uint32_t i = 0; i < 8; ++i)
                    (*input)[i] = static_cast<float>(block * 8 + i + 1);
                delay->Write(*input);
                if (form == 0)
                    delay->Read(*output, 1u);
                else if (form == 1)
                    delay->Read(*output, 1.1f);
                else
                    delay->ReadTime(*output, 1.1f / 44100.0f);
                for (uint32_t i = 0; i < 8; ++i) {
                    const float sample = (*input)[i] - 1.0f;  // one sample back
                    (*test)[i] = (form == 0 || mode == kHold)
                                     ? sample
                                     : (sample > 0.0f ? sample - 0.1f : 0.0f);
                }
                same = output->IsApproxEqual(*test, 1e-3f) && same;
            }
            std::printf("\t%s %s\n", titles[form], same ? "PASSED!" : "FAILED!");
            all = all && same;
        }
    }
    std::printf("</TDelayTests>\n");
    return all;
}

std::unique_ptr<TDelay> CreateTDelay(uint32_t length, float samplingRate, int32_t mode,
                                     const DString& name) {
    try {
        // A processor with SSE but not SSE2 gets the plain TDelay, although UseSimdFamily can be
        // true for it.
        if (DetectProcessorType() == kSSE2Enabled && UseSimdFamily())
            return std::make_unique<TDelaySSE2>(length, samplingRate, mode,
                                                ObjectName(name, "TDelaySSE2"));
        return std::make_unique<TDelay>(length, samplingRate, mode, ObjectName(name, "TDelay"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
