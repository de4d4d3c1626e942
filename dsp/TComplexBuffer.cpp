/*
 * Does complex arithmetic on separate buffers of real and imaginary parts. Both parts are created
 * and resized together, and Size() reads only the real one, so their lengths must stay equal.
 * Arithmetic runs one kernel per part or a complex kernel over both, and the in-place overloads of
 * Add(b) and Multiply pass *this as an operand to the longer forms. Magnitude and PowerDecibels
 * start from Power and rework its output in place.
 */
#include "dsp/TComplexBuffer.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace TDSP {

namespace {
// Turns the factory's null into an exception, because a constructor cannot return null;
// CreateTComplexBuffer turns it back. The part's family comes from the processor test, not from
// the kernel table of the complex buffer that owns it.
std::unique_ptr<TBuffer> MakePart(uint32_t size, float samplingRate, const char* name) {
    std::unique_ptr<TBuffer> part = CreateTBuffer(size, samplingRate, name);
    if (!part) throw std::bad_alloc();
    return part;
}
}  // namespace

TComplexBuffer::TComplexBuffer(uint32_t size, float samplingRate, const DString& name)
    : TComplexBuffer(size, samplingRate, name, GenericKernels()) {}

// If the second part throws, the first is already a complete member and is released automatically.
TComplexBuffer::TComplexBuffer(uint32_t size, float samplingRate, const DString& name,
                               const TKernels& kernels)
    : TDSPObject(name),
      mReal(MakePart(size, samplingRate, "Real")),
      mImaginary(MakePart(size, samplingRate, "Imaginary")),
      mKernels(&kernels) {}

TComplexBuffer::~TComplexBuffer() = default;

void TComplexBuffer::Resize(uint32_t size) {
    mReal->Resize(size);
    mImaginary->Resize(size);
}
void TComplexBuffer::Zero() {
    mReal->Zero();
    mImaginary->Zero();
}
// Nothing is resized: each part copies the shorter of the two lengths and keeps any tail.
void TComplexBuffer::Copy(const TComplexBuffer& other) {
    mReal->Copy(*other.mReal);
    mImaginary->Copy(*other.mImaginary);
}
bool TComplexBuffer::IsEqual(const TComplexBuffer& other) const {
    return mReal->IsEqual(*other.mReal) && mImaginary->IsEqual(*other.mImaginary);
}
bool TComplexBuffer::IsApproxEqual(const TComplexBuffer& other, float tolerance) const {
    return mReal->IsApproxEqual(*other.mReal, tolerance) &&
           mImaginary->IsApproxEqual(*other.mImaginary, tolerance);
}
void TComplexBuffer::Dump() const {
    std::printf("<TComplexBuffer Name=%s>\n", mName.CStr());
    mReal->Dump();
    mImaginary->Dump();
    std::printf("</TComplexBuffer>\n");
}

void TComplexBuffer::Magnitude(TBuffer& out) const {
    // out holds the squared magnitude until the root is taken: 3 + 4i gives 25, then 5.
    Power(out);
    mKernels->Sqrt(out.Data(), out.Data(), Size());
}
void TComplexBuffer::Phase(TBuffer& out) const {
    const float* re = mReal->Data();
    const float* im = mImaginary->Data();
    float* d = out.Data();
    for (uint32_t i = 0, n = Size(); i < n; ++i) d[i] = std::atan2(im[i], re[i]);
}
void TComplexBuffer::Power(TBuffer& out) const {
    uint32_t n = Size();
    mKernels->Multiply(out.Data(), mReal->Data(), mReal->Data(), n);
    // Adds the squared imaginary part to the squared real part left by the line above. out must
    // not be this object's imaginary buffer, whose values would be replaced before they are read
    // here.
    mKernels->Accumulate(out.Data(), mImaginary->Data(), mImaginary->Data(), n);
}
void TComplexBuffer::PowerDecibels(TBuffer& out) const {
    Power(out);
    float* d = out.Data();
    const long double log10Of2 = 0.301029995663981195213738894724493027L;
    // log2 times log10(2) is log10, so this is 10 * log10(power): a power of 100 has log2 of about
    // 6.644, which gives 20 dB.
    for (uint32_t i = 0, n = Size(); i < n; ++i)
        d[i] = static_cast<float>(10.0L * std::log2(static_cast<long double>(d[i])) * log10Of2);
}
void TComplexBuffer::Add(const TComplexBuffer& source, float re0, float im0) {
    uint32_t n = Size();
    mKernels->AddScalar(mReal->Data(), source.mReal->Data(), re0, n);
    mKernels->AddScalar(mImaginary->Data(), source.mImaginary->Data(), im0, n);
}
void TComplexBuffer::Add(const TComplexBuffer& a, const TComplexBuffer& b) {
    uint32_t n = Size();
    mKernels->Add(mReal->Data(), a.mReal->Data(), b.mReal->Data(), n);
    mKernels->Add(mImaginary->Data(), a.mImaginary->Data(), b.mImaginary->Data(), n);
}
void TComplexBuffer::Add(float re0, float im0) {
    uint32_t n = Size();
    mKernels->AddScalar(mReal->Data(), mReal->Data(), re0, n);
    // A purely real offset skips the second pass and leaves the imaginary samples untouched; the
    // overload with a source cannot skip it, as it must still fill that part.
    if (im0 != 0.0f) mKernels->AddScalar(mImaginary->Data(), mImaginary->Data(), im0, n);
}
void TComplexBuffer::Add(const TComplexBuffer& b) { Add(*this, b); }
void TComplexBuffer::Multiply(const TComplexBuffer& source, float x) {
    uint32_t n = Size();
    mKernels->MultiplyScalar(mReal->Data(), source.mReal->Data(), x, n);
    mKernels->MultiplyScalar(mImaginary->Data(), source.mImaginary->Data(), x, n);
}
void TComplexBuffer::Multiply(const TComplexBuffer& a, const TComplexBuffer& b) {
    mKernels->ComplexMultiply(mReal->Data(), mImaginary->Data(), a.mReal->Data(),
                              a.mImaginary->Data(), b.mReal->Data(), b.mImaginary->Data(), Size());
}
void TComplexBuffer::Multiply(float x) { Multiply(*this, x); }
// The result shares storage with the first operand, so the kernel must read both parts of a value
// before storing either: each output part depends on both input parts.
void TComplexBuffer::Multiply(const TComplexBuffer& b) { Multiply(*this, b); }
void TComplexBuffer::MultiplyAccumulate(const TComplexBuffer& a, const TComplexBuffer& b) {
    mKernels->ComplexMultiplyAccumulate(mReal->Data(), mImaginary->Data(), a.mReal->Data(),
                                        a.mImaginary->Data(), b.mReal->Data(), b.mImaginary->Data(),
                                        Size());
}

TComplexBufferSSE::TComplexBufferSSE(uint32_t size, float samplingRate, const DString& name)
    : TComplexBuffer(size, samplingRate, name, SimdKernels()) {}

std::unique_ptr<TComplexBuffer> CreateTComplexBuffer(uint32_t size, float samplingRate,
                                                     const DString& name) {
    // A failure to allocate the object or either part object arrives here as bad_alloc and becomes
    // null; other exceptions pass through to the caller.
    try {
        if (UseSimdFamily())
            return std::make_unique<TComplexBufferSSE>(size, samplingRate,
                                                       ObjectName(name, "TComplexBufferSSE"));
        return std::make_unique<TComplexBuffer>(size, samplingRate,
                                                ObjectName(name, "TComplexBuffer"));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
