#pragma once
// The ticks one period of the graph covers on a riff's transport. The transport advances only
// after its riff's bays have run, so its last advance may be a tick off this period's; counting
// from its sample position instead keeps every bar line inside exactly one period's window, and
// the first period after play is not lost.

#include <cstdint>

#include "audio/graph/DTransportNode.h"

namespace quillfen {

inline int64_t PeriodTicks(const DTransportNode* transport, int frames) {
    if (!transport || transport->IsStopped()) return 0;
    if (!transport->IsTickTracking() || frames <= 0)
        return int64_t(uint32_t(transport->TickDelta()));
    const int64_t s = transport->SamplePosition();
    return transport->ToPPQ(s + frames) - transport->ToPPQ(s);
}

}  // namespace quillfen
