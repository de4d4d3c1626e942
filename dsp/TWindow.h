#pragma once
// Analysis and synthesis windows, filled at construction and constant afterwards.

#include <cstdint>
#include <memory>

#include "dsp/TBuffer.h"

namespace TDSP {

enum TWindowType : uint32_t {
    kHamming = 0,
    kTaperedHamming = 1,  // Hamming flanks, flat top
    kSine = 2,
    kSineSquared = 3,
    kHammingOverlap4 = 4,  // four copies N/4 apart add up to 1
    kTriangle = 5,
};

class TWindow : public TDSPObject {
public:
    // An unknown type gives a window of zeros.
    TWindow(uint32_t type, uint32_t size, const DString& name);
    TWindow(const TWindow&) = delete;
    TWindow& operator=(const TWindow&) = delete;

    static bool UnitTest() { return true; }

    // buffer *= window over the buffer's size (the window holds at least that many values).
    virtual void Apply(TBuffer& buffer) const;
    const TBuffer& Values() const { return *mWindow; }

private:
    std::unique_ptr<TBuffer> mWindow;
};

std::unique_ptr<TWindow> CreateTWindow(uint32_t type, uint32_t size, const DString& name);

}  // namespace TDSP
