/*
 * Convolves a stream with a fixed impulse by multiplying spectra, carrying past input from call to
 * call so that block borders do not show in the output. The plain kind keeps past input as samples
 * and builds a new frame for each chunk. The partitioned kind also keeps it as a ring of spectra
 * and can sum the products of older spectra ahead of time, so mNewest, mTailSum, mTailProgress and
 * mTailTimeValid have to change together at each partition border. Constructors report a failed
 * allocation by throwing, which CreateTConvolver turns into null.
 */
#include "dsp/TConvolver.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace TDSP {

namespace {

// A null or wrongly sized buffer becomes std::bad_alloc, so a finished constructor has its buffers
// at full size and the processing code need not check them.
std::unique_ptr<TBuffer> MakeBuffer(uint32_t size, float rate, const char* name) {
    std::unique_ptr<TBuffer> b(CreateTBuffer(size, rate, name));
    if (!b || b->Size() != size) throw std::bad_alloc();
    return b;
}

std::unique_ptr<TComplexBuffer> MakeSpectrum(uint32_t size, float rate, const char* name) {
    std::unique_ptr<TComplexBuffer> b(CreateTComplexBuffer(size, rate, name));
    if (!b || b->Size() != size) throw std::bad_alloc();
    return b;
}

int32_t OrderOf(uint32_t powerOfTwo) {
    int32_t order = 0;
    while ((1u << order) < powerOfTwo) ++order;
    return order;
}

void CopySamples(float* d, const float* s, uint32_t n) {
    // A count of zero is skipped because memmove must not be given a null pointer, even for zero
    // bytes.
    if (n) std::memmove(d, s, n * sizeof(float));
}

}  // namespace

TConvolver::TConvolver(const DString& name) : TDSPObject(name) {}

TConvolver::TConvolver(const TBuffer& impulse, uint32_t blockSize, const DString& name)
    : TDSPObject(name), mImpulseLength(impulse.Size()), mBlockSize(blockSize ? blockSize : 1) {
    const uint32_t m = mImpulseLength;
    // The frame ends up strictly larger than block plus impulse: 512 + 100 gives 1024, and so does
    // 412 + 100, where equality doubles once more.
    uint32_t n = 1;
    while (n <= mBlockSize + m) n <<= 1;
    mFrameSize = n;
    const float rate = impulse.SamplingRate();
    mTransform = std::make_unique<TFourierTransformIPP>(OrderOf(n), "fft");
    mImpulse = MakeSpectrum(n / 2 + 1, rate, "mImpulse");
    mComplexTemp = MakeSpectrum(n / 2 + 1, rate, "mComplexTemp");
    mTemp = MakeBuffer(n, rate, "mTemp");
    mSaved = MakeBuffer(std::max(m, 1u), rate, "mSaved");
    // The impulse spectrum keeps the forward transform's 1/N; the input's transform leaves it
    // out, so the inverse (unscaled) of their product is the convolution at unit gain.
    std::unique_ptr<TBuffer> temp = MakeBuffer(n, rate, "tempBuffer");
    CopySamples(temp->Data(), impulse.Data(), m);
    mTransform->Forward(*temp, *mImpulse);
}

TConvolver::~TConvolver() = default;

void TConvolver::Reset() {
    if (mSaved) mSaved->Zero();
}

void TConvolver::ProcessChunk(const float* in, float* out, uint32_t count) {
    const uint32_t n = mFrameSize, m = mImpulseLength;
    float* frame = mTemp->Data();
    // [zeros | the last m input samples | this chunk]; the output's last count samples are free
    // of the transform's wrap-around because n > count + m.
    std::memset(frame, 0, (n - count - m) * sizeof(float));
    CopySamples(frame + n - count - m, mSaved->Data(), m);
    CopySamples(frame + n - count, in, count);
    // The history is refreshed before the inverse transform overwrites the frame. With m = 100 and
    // count = 30 it becomes the last 70 old samples followed by the 30 new ones, so chunks shorter
    // than the impulse work too.
    CopySamples(mSaved->Data(), frame + n - m, m);
    mTransform->ForwardUnscaled(frame, mComplexTemp->Real().Data(),
                                mComplexTemp->Imaginary().Data());
    mComplexTemp->Multiply(*mImpulse);
    mTransform->InverseSplit(mComplexTemp->Real().Data(), mComplexTemp->Imaginary().Data(), frame);
    CopySamples(out, frame + n - count, count);
}

void TConvolver::Process(const TBuffer& in, TBuffer& out) {
    const uint32_t total = in.Size();
    if (mImpulseLength == 0) {
        std::memset(out.Data(), 0, total * sizeof(float));
        return;
    }
    for (uint32_t done = 0; done < total;) {
        uint32_t count = std::min(mBlockSize, total - done);
        ProcessChunk(in.Data() + done, out.Data() + done, count);
        done += count;
    }
}

TPartitionedConvolver::TPartitionedConvolver(const TBuffer& impulse, uint32_t blockSize,
                                             uint32_t partitionSize, const DString& name)
    : TConvolver(name) {
    const uint32_t m = impulse.Size();
    const uint32_t p = partitionSize ? partitionSize : blockSize;
    if (p == 0) throw std::bad_alloc();
    mImpulseLength = m;
    mBlockSize = blockSize ? blockSize : p;
    mPartitionSize = p;
    // Rounds up, with one partition even for an empty impulse: 1000 samples in partitions of 256
    // make 4, the last holding 232 samples followed by zeros.
    mPartitionCount = std::max(1u, (m + p - 1) / p);
    uint32_t q = 1;
    while (q < p) q <<= 1;
    // When p is not a power of two the spare room stays zero at the front of the frame: p = 300
    // gives q = 512 and n = 1024, with 424 zeros before the two partitions.
    const uint32_t n = 2 * q;
    mFrameSize = n;
    const float rate = impulse.SamplingRate();
    mTransform = std::make_unique<TFourierTransformIPP>(OrderOf(n), "fft");

    mFrame = MakeBuffer(n, rate, "mTempBuffer");
    mHeadFrame = MakeBuffer(n, rate, "mHeadFrame");
    mResult = MakeBuffer(n, rate, "mResult");
    mTailTime = MakeBuffer(p, rate, "mTailTime");
    mTailSum = MakeSpectrum(n / 2 + 1, rate, "mTailSum");
    mWork = MakeSpectrum(n / 2 + 1, rate, "mImpulsePartition");
    for (uint32_t i = 0; i < mPartitionCount; ++i) {
        mImpulsePartitions.push_back(MakeSpectrum(n / 2 + 1, rate, "mImpulsePartition"));
        mInputSpectra.push_back(MakeSpectrum(n / 2 + 1, rate, "mComplexInput"));
        mFrame->Zero();
        const uint32_t start = i * p;
        const uint32_t length = start < m ? std::min(p, m - start) : 0;
        CopySamples(mFrame->Data(), impulse.Data() + start, length);
        mTransform->Forward(*mFrame, *mImpulsePartitions[i]);  // keeps 1/N, as in TConvolver
    }
    if (partitionSize) {
        mInputFifo = std::make_unique<TFifoBuffer>(p, "");
        mOutputFifo = std::make_unique<TFifoBuffer>(p, "");
        mFifoBuffer = MakeBuffer(p, rate, "mFifoBuffer");
        const uint32_t blocksPerPartition = std::max(1u, p / mBlockSize);
        const uint32_t later = mPartitionCount - 1;
        // Rounded up so that the blocks of one partition cover all later partitions: with p =
        // 1024, blocks of 256 and 10 partitions, 9 products over 4 blocks make 3 per block.
        // ProcessWholePartition adds what is still missing.
        mTailQuota = (later + blocksPerPartition - 1) / blocksPerPartition;
    }
    Reset();
}

TPartitionedConvolver::~TPartitionedConvolver() = default;

void TPartitionedConvolver::Reset() {
    for (auto& s : mInputSpectra) s->Zero();
    mTailSum->Zero();
    mFrame->Zero();
    mHeadFrame->Zero();
    mTailTime->Zero();
    mFill = 0;
    mNewest = 0;
    mTailProgress = 1;
    mTailTimeValid = false;
    if (mInputFifo) {
        mInputFifo->Reset();
        mOutputFifo->Reset();
        mFifoBuffer->Zero();
        mOutputFifo->Write(*mFifoBuffer);  // the one partition of latency
    }
}

const TComplexBuffer& TPartitionedConvolver::InputSpectrum(uint32_t age) const {
    // The count is added before the subtraction to keep the unsigned value from dropping below
    // zero. With 4 partitions and mNewest 1, age 3 gives slot 2, the oldest spectrum and the next
    // to be overwritten.
    return *mInputSpectra[(mNewest + mPartitionCount - age) % mPartitionCount];
}

// Runs while the newest input spectrum is that of the previous partition: partition j of the
// impulse meets the input spectrum of age j - 1.
void TPartitionedConvolver::AccumulateTail(uint32_t count) {
    for (; count > 0 && mTailProgress < mPartitionCount; --count, ++mTailProgress)
        mTailSum->MultiplyAccumulate(InputSpectrum(mTailProgress - 1),
                                     *mImpulsePartitions[mTailProgress]);
}

// Closes a partition that arrived in pieces: the full frame becomes the newest spectrum, its
// current samples become the previous ones, and the tail starts afresh. The frame is read again
// after the transform, so the transform must leave its input intact.
void TPartitionedConvolver::CompletePartition() {
    const uint32_t n = mFrameSize, p = mPartitionSize;
    float* frame = mFrame->Data();
    mNewest = (mNewest + 1) % mPartitionCount;
    TComplexBuffer& newest = *mInputSpectra[mNewest];
    mTransform->ForwardUnscaled(frame, newest.Real().Data(), newest.Imaginary().Data());
    CopySamples(frame + n - 2 * p, frame + n - p, p);
    mFill = 0;
    mTailSum->Zero();
    mTailProgress = 1;
    mTailTimeValid = false;
}

void TPartitionedConvolver::ProcessWholePartition(const float* in, float* out) {
    const uint32_t n = mFrameSize, p = mPartitionSize;
    // The tail has to be finished before mNewest advances, because the ages used in AccumulateTail
    // count from the previous partition's spectrum. Products already added under the quota are not
    // repeated, as mTailProgress remembers them.
    AccumulateTail(mPartitionCount);
    float* frame = mFrame->Data();
    CopySamples(frame + n - p, in, p);
    mNewest = (mNewest + 1) % mPartitionCount;
    TComplexBuffer& newest = *mInputSpectra[mNewest];
    mTransform->ForwardUnscaled(frame, newest.Real().Data(), newest.Imaginary().Data());
    mTailSum->MultiplyAccumulate(newest, *mImpulsePartitions[0]);
    mTransform->InverseSplit(mTailSum->Real().Data(), mTailSum->Imaginary().Data(),
                             mResult->Data());
    CopySamples(out, mResult->Data() + n - p, p);
    CopySamples(frame + n - 2 * p, frame + n - p, p);
    mTailSum->Zero();
    mTailProgress = 1;
    mTailTimeValid = false;
}

void TPartitionedConvolver::ProcessPartOfPartition(const float* in, float* out, uint32_t count) {
    const uint32_t n = mFrameSize, p = mPartitionSize, r = mFill;
    // The tail depends on earlier partitions alone, so it is computed at the first piece and
    // reused at offset r for the following ones.
    if (!mTailTimeValid) {
        AccumulateTail(mPartitionCount);
        if (mPartitionCount > 1) {
            mTransform->InverseSplit(mTailSum->Real().Data(), mTailSum->Imaginary().Data(),
                                     mResult->Data());
            CopySamples(mTailTime->Data(), mResult->Data() + n - p, p);
        } else {
            mTailTime->Zero();
        }
        mTailTimeValid = true;
    }
    float* frame = mFrame->Data();
    CopySamples(frame + n - p + r, in, count);
    // The first partition over the p samples before this piece and the piece itself.
    float* head = mHeadFrame->Data();
    std::memset(head, 0, (n - p - count) * sizeof(float));
    // The copy ends with the new piece and reaches p samples further back, enough history for p
    // impulse samples. With p = 256, r = 100 and count = 100 it takes 356 samples, from n - 412 to
    // n - 57.
    CopySamples(head + n - p - count, frame + n - 2 * p + r, p + count);
    mTransform->ForwardUnscaled(head, mWork->Real().Data(), mWork->Imaginary().Data());
    mWork->Multiply(*mImpulsePartitions[0]);
    mTransform->InverseSplit(mWork->Real().Data(), mWork->Imaginary().Data(), mResult->Data());
    mResult->Kernels().Add(out, mResult->Data() + n - count, mTailTime->Data() + r, count);
    mFill += count;
    if (mFill == p) CompletePartition();
}

void TPartitionedConvolver::ProcessDirect(const float* in, float* out, uint32_t count) {
    for (uint32_t done = 0; done < count;) {
        // Pieces stop at the partition border: with p = 256, two blocks of 200 are taken as 200,
        // 56 and 144.
        uint32_t piece = std::min(count - done, mPartitionSize - mFill);
        if (mFill == 0 && piece == mPartitionSize)
            ProcessWholePartition(in + done, out + done);
        else
            ProcessPartOfPartition(in + done, out + done, piece);
        done += piece;
    }
}

void TPartitionedConvolver::Process(const TBuffer& in, TBuffer& out) {
    const uint32_t total = in.Size();
    if (!mInputFifo) {
        ProcessDirect(in.Data(), out.Data(), total);
        return;
    }
    const uint32_t p = mPartitionSize;
    for (uint32_t done = 0; done < total;) {
        uint32_t piece = std::min(total - done, p);
        mInputFifo->Write(in.Data() + done, piece);
        // Between pieces the two FIFOs together hold p samples, so the read below finds what it
        // needs. With p = 256 and blocks of 100, the third block leaves 44 samples at the input
        // and 212 at the output.
        while (mInputFifo->Waiting() >= p) {
            mInputFifo->Read(*mFifoBuffer);
            ProcessWholePartition(mFifoBuffer->Data(), mFifoBuffer->Data());
            mOutputFifo->Write(*mFifoBuffer);
        }
        AccumulateTail(mTailQuota);
        if (!mOutputFifo->Read(out.Data() + done, piece))
            std::memset(out.Data() + done, 0, piece * sizeof(float));
        done += piece;
    }
}

std::unique_ptr<TConvolver> CreateTConvolver(const TBuffer& impulse, uint32_t blockSize,
                                             uint32_t partitionSize, const DString& name) {
    if (blockSize == 0) return nullptr;
    try {
        // A short impulse gets the plain kind even when a partition size is given, and the latency
        // is then 0 instead of partitionSize.
        if (impulse.Size() < blockSize)
            return std::make_unique<TConvolver>(impulse, blockSize, name);
        return std::make_unique<TPartitionedConvolver>(impulse, blockSize, partitionSize, name);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace TDSP
