#pragma once
// What the recorder asks of the riff that owns it: layer events, clearing and reordering of
// layer bays, the layer bays themselves and the node that shows status texts. The riff bay
// implements it; tests use a recording stand-in.

#include <cstdint>

#include "core/DMessage.h"
#include "core/DString.h"

namespace quillfen {

class DNode;

class DRiffRecorderOwner {
public:
    virtual ~DRiffRecorderOwner() = default;
    // A take began in a slot.
    virtual void LayerCreated(int32_t slot, const DString& title, int64_t clientId, const DString& creator) = 0;
    // A slot holds a layer that can be played.
    virtual void LayerLoaded(int32_t slot, int64_t clientId) = 0;
    // A take was discarded.
    virtual void LayerCleared(int32_t slot, int64_t clientId) = 0;
    // A layer could not be opened: its layer bay is cleared.
    virtual void ClearLayer(int32_t slot) = 0;
    // Layers restored into other slots than they were saved in: the layer order follows.
    virtual void CompactLayerOrder(DMessage& message) = 0;
    // The layer bay of a slot, null when there is none.
    virtual DNode* LayerBay(int32_t slot) = 0;
    virtual void SetLayerCreator(int32_t slot, const DString& creator) = 0;
    // The node that takes status texts back (message 1294), null when none.
    virtual DNode* StatusNode() = 0;
};

}  // namespace quillfen
