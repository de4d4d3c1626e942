#pragma once
// The bay between the graph and whatever driver bay is installed: the graph connects its final
// exports to "output1", "output2", ... once, and installing another driver only re-targets the
// pirate twins into the new driver's imports.

#include "audio/graph/DBay.h"
#include "audio/graph/DPiratePort.h"

namespace quillfen {

class DOutputBay : public DBay {
public:
    DOutputBay(const DString& name, int outputs);
    ~DOutputBay() override;

    void SetTargetBay(DBay* target);
    DBay* TargetBay() const { return mTarget; }

private:
    void AddOutput();

    DBay* mTarget = nullptr;
};

}  // namespace quillfen
