#pragma once
// One channel of float samples with a size, a capacity (the size rounded up to a multiple of 4)
// and a sampling rate: the block every part of the audio path passes around.
//
// Two families: `TBuffer` computes with the generic kernels and is the reference for results;
// `TBufferSSE` computes with the SIMD kernels. `CreateTBuffer` makes the family the processor
// test chose. Every operation works on the first Size() samples unless it takes a count or a
// range; operand buffers must hold at least that many samples (nothing is checked, as on the
// audio thread every check costs). Only Resize allocates.
//
// Threads: a buffer is used by one thread at a time; Resize must not run while another thread
// reads it.

#include <cstdint>
#include <memory>

#include "dsp/TDSPObject.h"
#include "dsp/TKernels.h"

namespace TDSP {

class TBuffer : public TDSPObject {
public:
    TBuffer(uint32_t size, float samplingRate, const DString& name);
    TBuffer(const TBuffer& other);
    TBuffer& operator=(const TBuffer&) = delete;
    ~TBuffer() override;

    uint32_t Size() const { return mSize; }
    uint32_t Capacity() const { return mCapacity; }
    float* Data() { return mData; }
    const float* Data() const { return mData; }
    float SamplingRate() const { return mSamplingRate; }
    void SetSamplingRate(float rate) { mSamplingRate = rate; }
    float& operator[](uint32_t i) { return mData[i]; }
    float operator[](uint32_t i) const { return mData[i]; }
    const TKernels& Kernels() const { return *mKernels; }

    // Shrinking, or growing below the capacity, keeps the samples; growing to the capacity or
    // beyond reallocates and clears. On allocation failure the buffer is left empty.
    virtual void Resize(uint32_t size);
    virtual void Zero(uint32_t start, uint32_t end);
    virtual void Zero(uint32_t index);
    virtual void Zero();
    virtual void Set(float value, uint32_t start, uint32_t end);
    virtual void Set(float value, uint32_t index);
    virtual void Set(float value);
    virtual void Copy(const TBuffer& source, uint32_t sourceStart, uint32_t sourceEnd,
                      uint32_t destinationIndex);
    virtual void Copy(const TBuffer& source);
    virtual void Copy(const float* samples, uint32_t count);

    // The integer forms scale the converted samples into [-1, 1).
    virtual void FromDouble(const double* values, uint32_t count);
    virtual void FromInt16(const int16_t* values, uint32_t count);
    virtual void FromInt24(const uint8_t* bytes, uint32_t count);
    virtual void FromInt32(const int32_t* values, uint32_t count);
    virtual void ToFloat(float* out, uint32_t count) const;
    virtual void ToDouble(double* out, uint32_t count) const;
    // The integer forms first scale and clip the buffer's own samples in place (the buffer holds
    // the scaled values afterwards), then convert count of them: truncated toward zero in the
    // generic family, rounded to nearest (ties to even) in the SIMD family for 16 and 24 bits.
    virtual void ToInt16(int16_t* out, uint32_t count);
    virtual void ToInt24(uint8_t* out, uint32_t count);
    virtual void ToInt32(int32_t* out, uint32_t count);
    virtual void Interleave(const TBuffer& left, const TBuffer& right, uint32_t frames);
    virtual void Clip(float low, float high);

    virtual void Add(float x);
    virtual void Add(const TBuffer& a);
    virtual void Add(const TBuffer& a, float x);
    virtual void Add(const TBuffer& a, const TBuffer& b);
    virtual void Subtract(float x);
    virtual void Subtract(const TBuffer& a);
    virtual void Subtract(const TBuffer& a, float x);
    virtual void Subtract(const TBuffer& a, const TBuffer& b);
    virtual void Multiply(float x);
    virtual void Multiply(const TBuffer& a);
    virtual void Multiply(const TBuffer& a, float x);
    virtual void Multiply(const TBuffer& a, const TBuffer& b);
    virtual void Divide(float x);
    virtual void Divide(const TBuffer& a);
    virtual void Divide(const TBuffer& a, float x);
    virtual void Divide(const TBuffer& a, const TBuffer& b);

    // s[destinationOffset + i] += samples16[sourceOffset + i] * gain / 32768
    virtual void Mix(const int16_t* samples16, float gain, uint32_t count,
                     uint32_t destinationOffset, uint32_t sourceOffset);
    // s[destinationOffset + i] += gain * a[sourceOffset + i]
    virtual void Mix(const TBuffer& a, float gain, uint32_t count, uint32_t destinationOffset,
                     uint32_t sourceOffset);
    virtual void MultiplyAdd(float x, float y);                           // s = x*s + y
    virtual void MultiplyAdd(const TBuffer& a, float x, uint32_t count);  // s += x*a, count
    virtual void MultiplyAdd(const TBuffer& a, float x);                  // s += x*a
    virtual void MultiplyAdd(const TBuffer& a, const TBuffer& b, uint32_t count);    // s += a*b
    virtual void MultiplyAdd(const TBuffer& a, const TBuffer& b);                    // s += a*b
    virtual void MultiplyAdd(const TBuffer& a, float x, float y);                    // s = x*a + y
    virtual void MultiplyAdd(const TBuffer& a, float x, const TBuffer& c);           // s = x*a + c
    virtual void MultiplyAdd(const TBuffer& a, const TBuffer& b, const TBuffer& c);  // s = a*b + c
    virtual void Sqrt();
    virtual void Sqrt(const TBuffer& a);
    // s = a^exponent by repeated multiplication (exponent 0 gives ones).
    virtual void Power(const TBuffer& a, uint32_t exponent);
    // Gain from start (first sample) to end (last sample), linear.
    virtual void Ramp(float start, float end);
    virtual void Ramp(const TBuffer& a, float start, float end);
    // Denormals, and values far below 1e-10, become exactly 0.
    virtual void FlushDenormals();
    // Statistics of an empty buffer are 0.
    virtual float Max() const;
    virtual float Min() const;
    virtual float MaxAbs() const;
    virtual float MinAbs() const;
    virtual float RMS() const;

    // Self-test (not run by the program): every form on a generic buffer and a factory buffer
    // over many sizes, printing "PASSED!" or "FAILED!" per walk to standard output.
    static bool UnitTest();

    bool IsEqual(const TBuffer& other) const;
    // Prints the first failing position and difference to standard output.
    bool IsApproxEqual(const TBuffer& other, float tolerance) const;
    void Dump() const;

protected:
    TBuffer(uint32_t size, float samplingRate, const DString& name, const TKernels& kernels);
    TBuffer(const TBuffer& other, const TKernels& kernels);
    void Reallocate(uint32_t size);
    void ScaleAndClip(float scale, float low, float high);

    float* mData = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mSize = 0;
    float mSamplingRate;
    const TKernels* mKernels;
};

// The SIMD family. Differs from the generic buffer only where stated: Resize keeps the storage
// also when the size equals the capacity, and ToInt16/ToInt24 round instead of truncating.
class TBufferSSE : public TBuffer {
public:
    TBufferSSE(uint32_t size, float samplingRate, const DString& name);
    TBufferSSE(const TBuffer& other);
    void Resize(uint32_t size) override;
    void ToInt24(uint8_t* out, uint32_t count) override;
};

// TBufferSSE or TBuffer as the processor test chose; an empty name names the class made. Null
// when the object cannot be allocated.
std::unique_ptr<TBuffer> CreateTBuffer(uint32_t size, float samplingRate, const DString& name);

}  // namespace TDSP
