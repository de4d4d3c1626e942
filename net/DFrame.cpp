#include "net/DFrame.h"

#include <cstring>

#include "core/DDictionary.h"
#include "core/DException.h"

namespace quillfen {

void AddFrameBytes(DMessage& message, DByteBuffer bytes) {
    const int64_t count = bytes ? static_cast<int64_t>(bytes->size()) : 0;
    message.AddItem<DByteBuffer>(kBytesKey, std::move(bytes), kBytesItemCode);
    message.AddInt64(kBytesCountKey, count);
}

DByteBuffer FindFrameBytes(const DMessage& message) {
    DByteBuffer bytes;
    message.FindItem<DByteBuffer>(kBytesKey, bytes);
    return bytes;
}

bool BuildFrame(DMessage& message, std::string& frame) {
    frame.clear();
    if (!message.HasItem(kWhatKey) && !message.HasInline())
        message.AddInt64(kWhatKey, message.What());
    DByteBuffer bytes;
    message.TakeItem<DByteBuffer>(kBytesKey, bytes);
    message.RemoveItem(kBytesKey);  // a "bytes" item of any other kind never travels
    int64_t count = 0;
    message.FindInt64Item(kBytesCountKey, count);
    // A message that the receiver could not give a code is not worth sending.
    if (!message.HasItem(kWhatKey)) return false;
    const size_t tail = count > 0 ? static_cast<size_t>(count) : 0;
    if (tail > 0 && (!bytes || bytes->size() < tail)) return false;
    const DString text = DDictionary::MessageToText(message);
    frame.reserve(text.size() + 1 + tail);
    frame.append(text);
    frame.push_back('$');
    if (tail > 0) frame.append(bytes->data(), tail);
    return true;
}

void DFrameReader::Append(const char* bytes, size_t count) {
    if (mStopped || count == 0) return;
    Compact();
    mBuffer.append(bytes, count);
}

void DFrameReader::Reset() {
    mBuffer.clear();
    mStart = mScanned = 0;
    mQuotes = 0;
    mPending.reset();
    mTailBytes = 0;
    mStopped = false;
    mStoppedOnTail = false;
}

// Consumed bytes are dropped once they are the larger part of the buffer, so a long stream of
// frames costs linear time and the buffer stays near the largest frame.
void DFrameReader::Compact() {
    if (mStart == 0) return;
    if (mStart == mBuffer.size()) {
        mBuffer.clear();
        mStart = 0;
    } else if (mStart >= mBuffer.size() / 2) {
        mBuffer.erase(0, mStart);
        mStart = 0;
    }
}

DFrameReader::Result DFrameReader::Next(DMessagePtr& out) {
    out.reset();
    if (mStopped) return kTooLarge;
    if (mPending) {
        if (mBuffer.size() - mStart < mTailBytes) return kNeedMore;
        auto tail = std::make_shared<std::vector<char>>(
            mBuffer.begin() + static_cast<std::ptrdiff_t>(mStart),
            mBuffer.begin() + static_cast<std::ptrdiff_t>(mStart + mTailBytes));
        mStart += mTailBytes;
        mPending->AddItem<DByteBuffer>(kBytesKey, std::move(tail), kBytesItemCode);
        out = std::move(mPending);
        mPending.reset();
        mTailBytes = 0;
        return kMessage;
    }
    const char* data = mBuffer.data() + mStart;
    const size_t available = mBuffer.size() - mStart;
    size_t end = available;
    for (size_t i = mScanned; i < available; ++i) {
        const char c = data[i];
        if (c == '"') {
            ++mQuotes;
        } else if (c == '$' && (mQuotes & 1) == 0) {
            end = i;
            break;
        }
    }
    if (end == available) {
        mScanned = available;
        if (available > mLimits.maxTextBytes) mStopped = true;
        return mStopped ? kTooLarge : kNeedMore;
    }
    if (end > mLimits.maxTextBytes) {
        mStopped = true;
        return kTooLarge;
    }
    const DString text(data, end);
    mStart += end + 1;
    mScanned = 0;
    mQuotes = 0;

    auto message = DMessage::Make(0);
    bool whole = false;
    // The meta text never holds a zero byte; the lenient reading would pass over a value cut by
    // one and deliver the rest (a chat line without its text), so such a text is unreadable.
    if (text.find('\0') == DString::npos) {
        try {
            whole = DDictionary::TextToMessage(text, message);
        } catch (const DException&) {
            whole = false;
        }
    }
    if (!whole) {
        // Unreadable text: an empty message; a tail it may have announced is not looked for.
        out = DMessage::Make(0);
        return kMessage;
    }
    int64_t what = 0;
    if (message->TakeInt64Item(kWhatKey, what)) message->SetWhat(static_cast<int32_t>(what));
    // Whatever the peer wrote under "bytes" is text, never a buffer of ours.
    message->RemoveItem(kBytesKey);
    int64_t count = 0;
    if (!message->FindInt64Item(kBytesCountKey, count)) {
        out = std::move(message);
        return kMessage;
    }
    if (count <= 0) return kDropped;
    if (count > mLimits.maxTailBytes) {
        mStopped = true;
        mStoppedOnTail = true;
        return kTooLarge;
    }
    mPending = std::move(message);
    mTailBytes = static_cast<size_t>(count);
    return Next(out);
}

}  // namespace quillfen
