// A view that outlives the node it watches: the node's going leaves no pointer behind, so the
// view's own end touches nothing that is gone (the node's memory is poisoned to make a touch
// show).

#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "ui/framework/DView.h"

using namespace quillfen;

TEST(ViewTargetLifetime, AWatchedNodeDeletedFirstIsNotToldAgain) {
    auto* view = new DView("watcher", {0, 0, 10, 10});
    alignas(DNode) unsigned char storage[sizeof(DNode)];
    auto* node = new (storage) DNode("watched");
    view->Watch(node);
    ASSERT_EQ(view->Target(), node);
    node->~DNode();
    std::memset(storage, 0xA5, sizeof storage);
    // Deleting the view must not reach into the poisoned node.
    delete view;
    SUCCEED();
}
