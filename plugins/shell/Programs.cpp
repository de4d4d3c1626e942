/*
 * Turns program records into one length-prefixed chunk and reads such a chunk back over existing
 * records. Reader holds the bounds checks: ReadBank takes each length and its bytes through it,
 * and stops at the first one refused.
 */
#include "plugins/shell/Programs.h"

#include <algorithm>
#include <cstring>

namespace Wrapfold {

namespace {

// Shifting fixes the byte order whatever the machine's own is: 258 becomes 02 01 00 00.
void PutWord(std::vector<char>& out, std::size_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((word >> shift) & 0xFFu));
}

class Reader {
public:
    Reader(const void* data, std::size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    // Builds the value from the highest byte down. A refused read moves nothing, so at_ stays
    // within size_ and the subtraction cannot wrap.
    bool Word(std::uint64_t& value) {
        if (size_ - at_ < 4) return false;
        value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | data_[at_ + static_cast<std::size_t>(i)];
        at_ += 4;
        return true;
    }
    // The next `length` bytes, when the chunk still holds that many.
    const char* Bytes(std::uint64_t length) {
        // Compares with what is left instead of adding to at_, since a huge length could overflow
        // the sum.
        if (length > size_ - at_) return nullptr;
        const auto* bytes = reinterpret_cast<const char*>(data_ + at_);
        at_ += static_cast<std::size_t>(length);
        return bytes;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

std::vector<char> WriteBank(const std::vector<ProgramRecord>& records) {
    // Four bytes for the count and eight for each record's two lengths: one record with a 4-byte
    // name and a 10-byte state takes 26.
    std::size_t total = 4;
    for (const auto& record : records) total += 8 + record.name.size() + record.state.size();
    std::vector<char> out;
    out.reserve(total);
    PutWord(out, records.size());
    for (const auto& record : records) {
        PutWord(out, record.name.size());
        out.insert(out.end(), record.name.begin(), record.name.end());
        PutWord(out, record.state.size());
        out.insert(out.end(), record.state.begin(), record.state.end());
    }
    return out;
}

int ReadBank(const void* data, std::size_t size, std::vector<ProgramRecord>& records,
             std::uint64_t* announced) {
    if (announced != nullptr) *announced = 0;
    if (data == nullptr) return 0;
    Reader reader(data, size);
    std::uint64_t count = 0;
    if (!reader.Word(count)) return 0;
    if (announced != nullptr) *announced = count;
    // The chunk's count never enlarges the records: with 100 records, a count of 5000 is cut to
    // 100.
    const auto programs = static_cast<int>(std::min<std::uint64_t>(count, records.size()));
    for (int i = 0; i < programs; ++i) {
        std::uint64_t nameLength = 0, stateLength = 0;
        const char* name = nullptr;
        const char* state = nullptr;
        // A program is replaced only when it fits whole.
        if (!reader.Word(nameLength) || (name = reader.Bytes(nameLength)) == nullptr ||
            !reader.Word(stateLength) || (state = reader.Bytes(stateLength)) == nullptr) {
            return i;
        }
        auto& record = records[static_cast<std::size_t>(i)];
        record.name.assign(name, static_cast<std::size_t>(nameLength));
        record.state.assign(state, state + stateLength);
    }
    return programs;
}

// A bank of 100 programs starts with the bytes 64 00 00 00, so it cannot match this text.
bool LooksLikeState(const void* data, std::size_t size) {
    return data != nullptr && size >= 4 && std::memcmp(data, "<?xm", 4) == 0;
}

}  // namespace Wrapfold
