#pragma once
// The collaboration connection's frame: a message's meta text, one "$" byte, and a tail of raw
// bytes as long as the text's "bytescount" item says. The text's end is the first "$" preceded by
// an even number of double quotes (the meta text writes every key and string value between
// quotes and never a quote inside one), so a "$" inside a string is part of the text.
//
// Wire items: "what" carries the command code (the receiver takes it out and sets the code from
// its low 32 bits); "bytescount" stays in the message; "bytes" holds the tail as a buffer the
// message owns (a DByteBuffer), never as a pointer read from anywhere.
//
// DFrameReader turns any sequence of received bytes into messages with bounded memory: a text
// longer than its limit or a tail announced beyond its limit stops it for good (the stream can no
// longer be trusted to be in step), as a peer that breaks the rules must be dropped. Not shared
// between threads: the connection's receive thread alone uses its reader.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DMessage.h"

namespace quillfen {

using DByteBuffer = std::shared_ptr<const std::vector<char>>;

// Item kind of "bytes": the raw-bytes code of the meta items.
inline constexpr int32_t kBytesItemCode = kItemInt32;
inline constexpr char kWhatKey[] = "what";
inline constexpr char kBytesCountKey[] = "bytescount";
inline constexpr char kBytesKey[] = "bytes";

// Attaches the bytes and sets "bytescount" to their number.
void AddFrameBytes(DMessage& message, DByteBuffer bytes);
// The tail a message carries, or null.
DByteBuffer FindFrameBytes(const DMessage& message);

// Builds the frame of a message. Adds "what" (the command code) unless the message has it or
// carries an inline value, and takes "bytes" out. False, with the frame empty, when the message
// ends up without "what" or its "bytes" hold fewer bytes than "bytescount" announces.
bool BuildFrame(DMessage& message, std::string& frame);

class DFrameReader {
public:
    struct Limits {
        size_t maxTextBytes = size_t{1} << 20;
        int64_t maxTailBytes = int64_t{16} << 20;
    };
    enum Result {
        kNeedMore,  // give it more bytes
        kMessage,   // one message (code 0 and no items when its text was unreadable)
        kDropped,   // a frame announcing a tail of 0 or fewer bytes: dropped, no tail read
        kTooLarge,  // a text or tail beyond the limits: the reader stops for good
    };

    DFrameReader() = default;
    explicit DFrameReader(const Limits& limits) : mLimits(limits) {}

    void Append(const char* bytes, size_t count);
    Result Next(DMessagePtr& out);
    // True while a frame's tail is awaited (its text has been read).
    bool InTail() const { return mPending != nullptr; }
    bool Stopped() const { return mStopped; }
    // True when the reader stopped on a tail beyond the limit (else on a text).
    bool StoppedOnTail() const { return mStoppedOnTail; }
    void Reset();

private:
    void Compact();

    Limits mLimits;
    std::string mBuffer;
    size_t mStart = 0;     // first byte not yet consumed
    size_t mScanned = 0;   // bytes of the current text already scanned (from mStart)
    uint64_t mQuotes = 0;  // double quotes seen in them
    DMessagePtr mPending;  // a message whose tail is awaited
    size_t mTailBytes = 0;
    bool mStopped = false;
    bool mStoppedOnTail = false;
};

}  // namespace quillfen
