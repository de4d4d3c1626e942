#pragma once
// What the bay graph uses of the core runtime (nodes, messages, loopers), the DSP buffers, the
// parameter nodes and the transport.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/graph/DControlFloatNode.h"
#include "audio/graph/DTransportNode.h"
#include "audio/graph/DTransportWatcher.h"
#include "core/DException.h"
#include "core/DLooper.h"
#include "core/DMessage.h"
#include "core/DNode.h"
#include "core/DString.h"
#include "dsp/TBuffer.h"
