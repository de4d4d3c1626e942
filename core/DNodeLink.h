#pragma once
// A reference to a node for those who answer it later, from another thread: the node cuts the
// link before it goes, and a post through a cut link is dropped. Posting holds the link's lock,
// so a node cutting its link waits for a post under way; posts made before the cut are taken out
// of the queues by the node's own destructor.

#include <memory>
#include <mutex>

#include "core/DMessage.h"
#include "core/DNode.h"

namespace quillfen {

class DNodeLink {
public:
    explicit DNodeLink(DNode* node) : mNode(node) {}
    DNodeLink(const DNodeLink&) = delete;
    DNodeLink& operator=(const DNodeLink&) = delete;

    void Cut() {
        std::lock_guard<std::mutex> guard(mLock);
        mNode = nullptr;
    }
    // Posts as `from` would (DNode::PostMessage); false when the node has gone.
    bool Post(DNode& from, DMessagePtr message) {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mNode) return false;
        from.PostMessage(mNode, std::move(message));
        return true;
    }

private:
    std::mutex mLock;
    DNode* mNode;
};

using DNodeLinkPtr = std::shared_ptr<DNodeLink>;

}  // namespace quillfen
