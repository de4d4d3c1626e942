#pragma once
// Test helpers: a looper-rooted tree (a looper without a thread handles posts at once, on the
// poster's thread) and a node that records every message it is sent.

#include <memory>
#include <vector>

#include "core/DLooper.h"
#include "core/DNode.h"

namespace quillfen::test {

class Recorder : public DNode {
public:
    explicit Recorder(const DString& name = "recorder") : DNode(name, "DNode") {}
    void Handle(DMessagePtr message) override { messages.push_back(message); }
    // Messages with the given command code, in arrival order.
    std::vector<DMessagePtr> With(int32_t what) const {
        std::vector<DMessagePtr> out;
        for (const auto& m : messages)
            if (m->What() == what) out.push_back(m);
        return out;
    }
    size_t Count(int32_t what) const { return With(what).size(); }
    void Clear() { messages.clear(); }
    std::vector<DMessagePtr> messages;
};

// ".app" looper with children attached below it.
struct Tree {
    Tree() : app(std::make_unique<DLooper>("app")) {}
    ~Tree() {
        for (auto it = attached.rbegin(); it != attached.rend(); ++it) {
            (*it)->Condemn(false);
            app->RemoveChild(*it);
        }
    }
    template <class T>
    T& Add(T& node) {
        app->AddChild(&node);
        attached.push_back(&node);
        return node;
    }
    std::unique_ptr<DLooper> app;
    std::vector<DNode*> attached;
};

// A fixture's share of nodes: Own attaches a new node below ".app" and keeps it until the tree
// has detached it.
struct OwnedTree {
    std::vector<std::unique_ptr<DNode>> owned;  // outlives the tree, which detaches them first
    Tree tree;

    template <class T>
    T& Own(T* node) {
        owned.emplace_back(node);
        return tree.Add(*node);
    }
};

}  // namespace quillfen::test
