// Any bytes: the decoder answers a code and never reads outside them; a loop it accepts renders
// every slice at two output rates.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rex/Rex.h"

using namespace quillfen::platform::rex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Result opened = LoadLibrary();
    (void)opened;
    const FunctionTable& rex = Library();
    Handle h = nullptr;
    if (size > (1u << 24)) return 0;
    if (rex.Create(&h, reinterpret_cast<const char*>(data), int32_t(size), nullptr, nullptr) != kOK)
        return 0;
    Info info;
    rex.GetInfo(h, sizeof info, &info);
    for (int32_t rate : {44100, 48000}) {
        rex.SetOutputSampleRate(h, rate);
        for (int32_t i = 0; i < info.sliceCount && i < 64; ++i) {
            SliceInfo slice;
            if (rex.GetSliceInfo(h, i, sizeof slice, &slice) != kOK) continue;
            std::vector<float> l(size_t(slice.sampleLength)), r(size_t(slice.sampleLength));
            float* out[2] = {l.data(), r.data()};
            rex.RenderSlice(h, i, slice.sampleLength, out);
        }
    }
    rex.Delete(&h);
    return 0;
}
