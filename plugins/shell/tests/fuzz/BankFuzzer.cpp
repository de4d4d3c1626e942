// Bank chunks from a host's files: any bytes read over the 100 programs must neither read past
// the data nor disturb the programs after the first one that does not fit, and what was read
// must write back to the same leading bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plugins/shell/Programs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Wrapfold::ProgramRecord> records(Wrapfold::kProgramCount,
                                                 Wrapfold::ProgramRecord{"Keep", {'k'}});
    // A copy of exactly `size` bytes, so that any read past it is caught.
    std::vector<std::uint8_t> chunk(data, data + size);
    const int read = Wrapfold::ReadBank(chunk.data(), chunk.size(), records);
    if (read < 0 || read > Wrapfold::kProgramCount) std::abort();
    for (int i = read; i < Wrapfold::kProgramCount; ++i) {
        const auto& record = records[static_cast<std::size_t>(i)];
        if (record.name != "Keep" || record.state != std::vector<char>{'k'}) std::abort();
    }
    if (read > 0) {
        // The programs read, written back, are the chunk's leading bytes past the count.
        std::vector<Wrapfold::ProgramRecord> prefix(records.begin(), records.begin() + read);
        const std::vector<char> again = Wrapfold::WriteBank(prefix);
        if (again.size() > chunk.size() ||
            std::memcmp(again.data() + 4, chunk.data() + 4, again.size() - 4) != 0)
            std::abort();
    }
    return 0;
}
