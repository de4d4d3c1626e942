/*
 * Mixes a slice into consecutive buffers, handling a start or end inside one.
 */
#include "audio/backing/DBufferPlayer.h"

#include "dsp/TBuffer.h"

namespace quillfen {

void DBufferPlayer::Play(TDSP::TBuffer& buffer, float gain) {
    int64_t n = buffer.Size();
    int64_t offset = 0;
    if (mPosition < 0) {
        if (mPosition + n < 0) {
            mPosition += n;
            return;
        }
        // From position -100 with a 256-sample buffer, the first 156 samples land at offset 100.
        offset = -mPosition;
        n += mPosition;
        mPosition = 0;
    }
    if (mPosition + n > int64_t(mLength)) n = int64_t(mLength) - mPosition;
    if (n <= 0) return;
    buffer.Mix(mSamples.get(), gain, uint32_t(n), uint32_t(offset), uint32_t(mPosition));
    mPosition += n;
}

}  // namespace quillfen
