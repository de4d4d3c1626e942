#pragma once
// FIR filtering by a recorded impulse response through real FFTs.
//
// `TConvolver` (impulse shorter than the block): one overlap-save transform per block, frame
// N = the smallest power of two above block + impulse.
//
// `TPartitionedConvolver` (impulse as long as the block or longer): the impulse is cut into K
// partitions of P samples and each frame of 2P input samples is transformed once; the products
// with all partitions are summed in the frequency domain and inverted once per partition
// (uniformly partitioned overlap-save, N = 2 × the smallest power of two not below P).
//   - Direct mode (partition size 0 at construction, P = the block size): no latency. Blocks of
//     exactly P samples take the fast path; any other block size is still exact: the first
//     partition is applied to the latest P + c samples by its own transform and the later
//     partitions' contribution, known a partition ahead, is added in the time domain.
//   - FIFO mode (a partition size given): input and output pass through FIFOs, the output lags
//     the input by exactly P samples whatever the block size, and the spectral sums of the later
//     partitions are spread over the blocks of a partition so no block carries the whole load.
//
// Everything is allocated at construction; Process allocates nothing, may run in place (in and
// out the same buffer) and is exact for any block length. One thread at a time (the audio thread
// of the owner); a new impulse means a new convolver.

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/TComplexBuffer.h"
#include "dsp/TFifoBuffer.h"
#include "dsp/TFourierTransform.h"

namespace TDSP {

class TConvolver : public TDSPObject {
public:
    // impulse is copied; blockSize is the longest block Process will mostly see (longer blocks
    // are cut into pieces of it).
    TConvolver(const TBuffer& impulse, uint32_t blockSize, const DString& name);
    TConvolver(const TConvolver&) = delete;
    TConvolver& operator=(const TConvolver&) = delete;
    ~TConvolver() override;

    // Self-test: impulse, DC and cross-boundary tests of both kinds and a long convolution cut
    // into blocks, printing "PASSED!" or "FAILED!" per test.
    static bool UnitTest();

    void Reset() override;
    // out[0 … n) = the convolution of the input stream with the impulse, n = in's size.
    virtual void Process(const TBuffer& in, TBuffer& out);

    uint32_t FrameSize() const { return mFrameSize; }
    uint32_t ImpulseLength() const { return mImpulseLength; }
    // Samples by which the output lags the input.
    virtual uint32_t Latency() const { return 0; }

protected:
    explicit TConvolver(const DString& name);  // for the partitioned kind, which builds its own
    void ProcessChunk(const float* in, float* out, uint32_t count);

    std::unique_ptr<TFourierTransformIPP> mTransform;
    uint32_t mFrameSize = 0;
    uint32_t mImpulseLength = 0;
    uint32_t mBlockSize = 0;
    std::unique_ptr<TComplexBuffer> mImpulse;
    std::unique_ptr<TComplexBuffer> mComplexTemp;
    std::unique_ptr<TBuffer> mTemp;
    std::unique_ptr<TBuffer> mSaved;
};

class TPartitionedConvolver : public TConvolver {
public:
    TPartitionedConvolver(const TBuffer& impulse, uint32_t blockSize, uint32_t partitionSize,
                          const DString& name);
    ~TPartitionedConvolver() override;

    void Reset() override;
    void Process(const TBuffer& in, TBuffer& out) override;

    uint32_t PartitionCount() const { return mPartitionCount; }
    uint32_t PartitionSize() const { return mPartitionSize; }
    bool UsesFifos() const { return mInputFifo != nullptr; }
    uint32_t Latency() const override { return UsesFifos() ? mPartitionSize : 0; }

private:
    void ProcessDirect(const float* in, float* out, uint32_t count);
    void ProcessWholePartition(const float* in, float* out);
    void ProcessPartOfPartition(const float* in, float* out, uint32_t count);
    void CompletePartition();
    // Adds up to count more later-partition products into the tail sum of the coming partition.
    void AccumulateTail(uint32_t count);
    const TComplexBuffer& InputSpectrum(uint32_t age) const;

    uint32_t mPartitionCount = 0;
    uint32_t mPartitionSize = 0;
    uint32_t mFill = 0;           // samples of the current partition taken so far
    uint32_t mNewest = 0;         // ring position of the newest input spectrum
    uint32_t mTailProgress = 1;   // next partition index to add into mTailSum
    uint32_t mTailQuota = 0;      // partitions per block in FIFO mode
    bool mTailTimeValid = false;  // mTailTime holds the tail of the current partition
    std::vector<std::unique_ptr<TComplexBuffer>> mImpulsePartitions;
    std::vector<std::unique_ptr<TComplexBuffer>> mInputSpectra;  // ring, newest at mNewest
    std::unique_ptr<TComplexBuffer> mTailSum;  // Σ later partitions × older input spectra
    std::unique_ptr<TComplexBuffer> mWork;
    std::unique_ptr<TBuffer> mFrame;      // [zeros | previous partition | current partition]
    std::unique_ptr<TBuffer> mHeadFrame;  // [zeros | P samples before the block | the block]
    std::unique_ptr<TBuffer> mResult;     // inverse transform
    std::unique_ptr<TBuffer> mTailTime;   // P samples: later partitions' output of this one
    std::unique_ptr<TFifoBuffer> mInputFifo;
    std::unique_ptr<TFifoBuffer> mOutputFifo;
    std::unique_ptr<TBuffer> mFifoBuffer;
};

// A TConvolver when the impulse is shorter than blockSize, else a TPartitionedConvolver
// (partitionSize 0: partitions of blockSize without FIFOs). The name is used as given. Null for a
// block size of 0 or when the object cannot be allocated.
std::unique_ptr<TConvolver> CreateTConvolver(const TBuffer& impulse, uint32_t blockSize,
                                             uint32_t partitionSize, const DString& name);

}  // namespace TDSP
