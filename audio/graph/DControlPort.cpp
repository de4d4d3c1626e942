/*
 * Passes connection events on to the base audio port and, when the bay header is present at build
 * time, tells the owning bay about a new connection first.
 */
#include "audio/graph/DControlPort.h"

#if __has_include("audio/graph/DBay.h")
#include "audio/graph/DBay.h"
#define LM_CONTROL_PORT_HAS_BAY 1
#else
// Without the bay header, Connected does only the base class's work.
#define LM_CONTROL_PORT_HAS_BAY 0
#endif

namespace quillfen {

DControlPort::DControlPort(const DString& name, int direction, float minimum, float maximum, float defaultValue,
                           const DString& units)
    : DAudioPort(name, direction), mMin(minimum), mMax(maximum), mDefault(defaultValue), mUnits(units) {}

// Range, default and units travel with the copy, so it describes the same control signal.
DControlPort::DControlPort(const DControlPort& other)
    : DAudioPort(other), mMin(other.mMin), mMax(other.mMax), mDefault(other.mDefault), mUnits(other.mUnits) {}

DControlPort::~DControlPort() = default;

void DControlPort::Connected(DPort* other) {
#if LM_CONTROL_PORT_HAS_BAY
    // The effect control bay builds or rebinds its parameter node when a control signal arrives.
    if (HasOwner()) Owner()->PortConnected(other);
#endif
    DAudioPort::Connected(other);
}

void DControlPort::Disconnected(DPort* other) { DAudioPort::Disconnected(other); }

}  // namespace quillfen
