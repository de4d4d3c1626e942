#pragma once
// A block of complex values in split storage: one sample buffer of real parts and one of
// imaginary parts, so the four- and eight-wide loops need no shuffling. The spectrum that the
// Fourier transform writes and reads (bins 0 … N/2 of an N-point transform).
//
// `TComplexBufferSSE` computes through the SIMD kernels, `TComplexBuffer` through the generic
// ones; `CreateTComplexBuffer` picks as the processor test chose. Operations work on Size()
// values; operands must hold at least that many. One thread at a time.

#include <cstdint>
#include <memory>

#include "dsp/TBuffer.h"

namespace TDSP {

class TComplexBuffer : public TDSPObject {
public:
    TComplexBuffer(uint32_t size, float samplingRate, const DString& name);
    TComplexBuffer(const TComplexBuffer&) = delete;
    TComplexBuffer& operator=(const TComplexBuffer&) = delete;
    ~TComplexBuffer() override;

    TBuffer& Real() { return *mReal; }
    TBuffer& Imaginary() { return *mImaginary; }
    const TBuffer& Real() const { return *mReal; }
    const TBuffer& Imaginary() const { return *mImaginary; }
    uint32_t Size() const { return mReal->Size(); }
    float SamplingRate() const { return mReal->SamplingRate(); }
    void Resize(uint32_t size);
    void Zero();
    void Copy(const TComplexBuffer& other);
    bool IsEqual(const TComplexBuffer& other) const;
    bool IsApproxEqual(const TComplexBuffer& other, float tolerance) const;
    void Dump() const;

    static bool UnitTest();

    virtual void Magnitude(TBuffer& out) const;
    virtual void Phase(TBuffer& out) const;  // radians, atan2(im, re)
    virtual void Power(TBuffer& out) const;
    virtual void PowerDecibels(TBuffer& out) const;  // 0 gives minus infinity
    virtual void Add(const TComplexBuffer& source, float re0, float im0);
    virtual void Add(const TComplexBuffer& a, const TComplexBuffer& b);
    virtual void Add(float re0, float im0);
    virtual void Add(const TComplexBuffer& b);
    virtual void Multiply(const TComplexBuffer& source, float x);
    virtual void Multiply(const TComplexBuffer& a, const TComplexBuffer& b);
    virtual void Multiply(float x);
    virtual void Multiply(const TComplexBuffer& b);
    // this += a * b: the spectral accumulation of the partitioned convolver.
    void MultiplyAccumulate(const TComplexBuffer& a, const TComplexBuffer& b);

protected:
    TComplexBuffer(uint32_t size, float samplingRate, const DString& name, const TKernels& kernels);

    std::unique_ptr<TBuffer> mReal;
    std::unique_ptr<TBuffer> mImaginary;
    const TKernels* mKernels;
};

class TComplexBufferSSE : public TComplexBuffer {
public:
    TComplexBufferSSE(uint32_t size, float samplingRate, const DString& name);
};

std::unique_ptr<TComplexBuffer> CreateTComplexBuffer(uint32_t size, float samplingRate,
                                                     const DString& name);

}  // namespace TDSP
