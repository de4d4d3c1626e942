/*
 * Keeps a tree of bays in order while it is edited and walks it for set-up, release, reset, frame
 * counts and processing. Edits arrive as messages in Handle or as direct calls. Connection changes
 * take two steps: the Mark methods leave a trail of pending entries from a bay up to the root, and
 * the Apply methods later follow that trail down, let the ports act and announce the frame counts
 * again. Siblings run by order key, so SetOrderKey sorts the parent's children again.
 */
#include "audio/graph/DBay.h"

#include <algorithm>

#include "audio/graph/DLooperBay.h"

namespace quillfen {

DBay::DBay(const DString& name, const DString& className) : DNode(name, className) {
    // Pending lists grow on the audio thread when requests are applied; room for the usual
    // number of children keeps that from allocating.
    mPendingConnects.reserve(16);
    mPendingDisconnects.reserve(16);
}

// A bay deleted while still in a tree leaves no pointer to itself behind: its parent forgets it
// and its children forget their parent.
DBay::~DBay() {
    // The pending lists may hold the same bay several times, since marking does not check for
    // duplicates, so each occurrence is erased.
    if (mParent) {
        auto forget = [this](std::vector<DBay*>& list) {
            list.erase(std::remove(list.begin(), list.end(), this), list.end());
        };
        forget(mParent->mChildren);
        forget(mParent->mPendingConnects);
        forget(mParent->mPendingDisconnects);
    }
    for (DBay* child : mChildren) child->mParent = nullptr;
}

DBay* DBay::Clone() const { return new DBay(Name(), ClassName()); }

// Each request reads its fields before it acts, so a message with a field missing raises -3 and
// leaves the tree and the ports as they were.
void DBay::Handle(DMessagePtr message) {
    if (!message) return;
    switch (message->What()) {
        case kAddBay: {
            DBay* bay = nullptr;
            if (!message->FindRiffBay("bay", bay) || !bay)
                DTHROW_CODE(-3, "BAYADDBAY: Couldn't find bay");
            AddBay(bay);
            return;
        }
        case kConnect: {
            DString from, exportName, to, importName;
            if (!message->FindString("frombay", from))
                DTHROW_CODE(-3, "BAYCONNECT: Couldn't find frombay");
            if (!message->FindString("export", exportName))
                DTHROW_CODE(-3, "BAYCONNECT: Couldn't find export");
            if (!message->FindString("tobay", to))
                DTHROW_CODE(-3, "BAYCONNECT: Couldn't find tobay");
            if (!message->FindString("import", importName))
                DTHROW_CODE(-3, "BAYCONNECT: Couldn't find import");
            Connect(from, exportName, to, importName);
            return;
        }
        case kDisconnect: {
            DString bay, importName;
            if (!message->FindString("bay", bay))
                DTHROW_CODE(-3, "BAYDISCONNECT: Couldn't find bay");
            if (!message->FindString("import", importName))
                DTHROW_CODE(-3, "BAYDISCONNECT: Couldn't find import");
            Disconnect(bay, importName);
            return;
        }
        default:
            DNode::Handle(std::move(message));
    }
}

// The hooks are empty here, so a plain bay is a mere container whose walks still reach its
// children.
void DBay::Setup(DMessage&) {}
void DBay::Prepare(DMessage&) {}
void DBay::ReleaseBuffers() {}
void DBay::Reset() {}
void DBay::PropagateFrameCount() {}
void DBay::Process() {}
void DBay::OnSuspend() {}
void DBay::OnResume() {}
void DBay::BayAdded(DBay*) {}
void DBay::BayRemoved(DBay*) {}
void DBay::PortConnected(DPort*) {}
void DBay::PortDisconnected(DPort*) {}

void DBay::ProcessTree() {
    // A suspended bay skips its whole subtree, not just its own Process. The acquire pairs with
    // the release in Suspend and Resume, so what was written before those calls is visible here.
    if (mSuspended.load(std::memory_order_acquire)) return;
    for (DBay* child : mChildren) child->ProcessTree();
    Process();
}

bool DBay::ProcessTreeFront(DBay**, size_t, size_t&) { return false; }

void DBay::ProcessTreeBack() {}

bool DBay::IsGraphRunning() const { return mLooperBay && mLooperBay->IsRunning(); }

void DBay::AddBay(DBay* child) {
    if (!child) return;
    if (child->mParent) DTHROW("DBay::AddBay the bay already has a parent");
    AddChild(child);
    child->SetParent(this);
    // A subtree may be built without a root: nothing is prepared then, and the whole of it is
    // prepared when its top joins a tree that has one. The root is set before Prepare runs, so
    // Prepare can already ask for it.
    if (mLooperBay) {
        child->SetLooperBayTree(mLooperBay);
        DMessagePtr setup = NewSetupMessage();
        child->PrepareTree(*setup);
    }
    mChildren.push_back(child);
    SortByKey(mChildren);
    BayAdded(child);
}

// A null child or a child of another bay is ignored. The removed bay is not deleted here and its
// ports are not disconnected here.
void DBay::RemoveBay(DBay* child) {
    if (!child || child->mParent != this) return;
    RemoveChild(child);
    auto eraseFirst = [child](std::vector<DBay*>& list) {
        auto it = std::find(list.begin(), list.end(), child);
        if (it != list.end()) list.erase(it);
    };
    eraseFirst(mChildren);
    eraseFirst(mPendingConnects);
    eraseFirst(mPendingDisconnects);
    child->mParent = nullptr;
    if (mLooperBay) {
        child->SetLooperBayTree(nullptr);
        child->ReleaseTree();
    }
    BayRemoved(child);
}

DMessagePtr DBay::NewSetupMessage() {
    auto setup = std::make_shared<DMessage>(kSetup);
    SetupChain(*setup);
    return setup;
}

void DBay::Suspend() {
    // The flag changes before the hook runs, so a period that reaches the bay during OnSuspend
    // skips it already; one that has passed the check still finishes.
    mSuspended.store(true, std::memory_order_release);
    OnSuspend();
}

void DBay::Resume() {
    mSuspended.store(false, std::memory_order_release);
    OnResume();
}

void DBay::SetOrderKey(int64_t key) {
    mOrderKey = key;
    if (mParent) SortByKey(mParent->mChildren);
    for (DPort* port : mImports) port->PushOrderKey();
    for (DPort* port : mExports) port->PushOrderKey();
}

void DBay::RaiseOrderKey(int64_t key) {
    // Keys only rise here: a feeding key of 4 lifts a bay at 2 to 5, while a bay already at 5 or
    // more stays and sets off no sorting.
    if (key >= mOrderKey) SetOrderKey(key + 1);
}

void DBay::UpdateOrderForInput(DPort* exportPort) {
    if (exportPort) RaiseOrderKey(exportPort->OrderKey());
}

void DBay::RecomputeOrderKey() {
    if (mImports.empty()) {
        SetOrderKey(0);
        return;
    }
    // Unlike RaiseOrderKey this can lower the key, and it adds no 1: imports with keys 2, 5 and 3
    // give 5.
    int64_t m = 0;
    for (DPort* port : mImports) m = std::max(m, port->OrderKey());
    SetOrderKey(m);
}

void DBay::SortChildren() { SortByKey(mChildren); }

// Insertion sort up to 32 bays keeps equal keys in their order (the order of addition); longer
// lists use the library's unstable sort.
void DBay::SortByKey(std::vector<DBay*>& bays) {
    auto less = [](const DBay* a, const DBay* b) { return a->mOrderKey < b->mOrderKey; };
    if (bays.size() > 32) {
        std::sort(bays.begin(), bays.end(), less);
        return;
    }
    for (size_t i = 1; i < bays.size(); ++i) {
        DBay* bay = bays[i];
        size_t j = i;
        // Only strictly larger keys move up. With keys 2, 5, 5, 3 the last bay passes both fives
        // and stops behind the 2.
        while (j > 0 && less(bay, bays[j - 1])) {
            bays[j] = bays[j - 1];
            --j;
        }
        bays[j] = bay;
    }
}

void DBay::SetParent(DBay* parent) {
    mParent = parent;
    // Requests made in a detached subtree have marked its bays only up to its top. Marking the top
    // now links that trail to the new parent, or the requests would never be reached.
    if (parent) MarkConnectPending();
}

void DBay::AddPort(DPort* port) {
    if (!port) return;
    (port->IsImport() ? mImports : mExports).push_back(port);
    port->SetOwner(this);
}

void DBay::RemovePort(DPort* port) {
    if (!port) return;
    port->SetOwner(nullptr);
    auto& list = port->IsImport() ? mImports : mExports;
    list.erase(std::remove(list.begin(), list.end(), port), list.end());
}

DPort* DBay::FindPort(const DString& name, int kind) const {
    const auto& list = kind == 0 ? mImports : mExports;
    for (DPort* port : list)
        if (port->Name() == name) return port;
    return nullptr;
}

void DBay::DisconnectAllPorts() {
    for (DPort* port : mImports) port->DisconnectAll();
    for (DPort* port : mExports) port->DisconnectAll();
}

DBay* DBay::FindBay(const DString& name) const {
    DNode* node = nullptr;
    // Children can be nodes of other kinds, such as controls; those give null too.
    return FindChild(name, node) ? dynamic_cast<DBay*>(node) : nullptr;
}

void DBay::Connect(const DString& fromBay, const DString& exportName, const DString& toBay,
                   const DString& importName) {
    DBay* from = FindBay(fromBay);
    if (!from) DTHROW("DBay::Connect couldn't find one");
    DPort* exportPort = from->FindPort(exportName, 1);
    if (!exportPort) DTHROW("DBay::Connect couldn't find ex");
    DBay* to = FindBay(toBay);
    if (!to) DTHROW("DBay::Connect couldn't find two");
    DPort* importPort = to->FindPort(importName, 0);
    if (!importPort) DTHROW("DBay::Connect couldn't find im");
    // The names are resolved before this point, so a failed lookup leaves no half-made connection.
    importPort->RequestConnect(exportPort);
}

void DBay::Disconnect(const DString& bay, const DString& importName) {
    DBay* target = FindBay(bay);
    if (!target) DTHROW("DBay::Connect couldn't find bay");
    DPort* importPort = target->FindPort(importName, 0);
    if (!importPort) DTHROW("DBay::Connect couldn't find import");
    importPort->RequestDisconnect(nullptr);
}

void DBay::SetupChain(DMessage& setup) {
    // Ancestors write first, from the root down, so a nearer bay can read or replace what those
    // above it set.
    if (mParent) mParent->SetupChain(setup);
    Setup(setup);
}

void DBay::PrepareTree(DMessage& setup) {
    // Children come before their parent, and siblings go from the highest key to the lowest, the
    // reverse of ProcessTree. The same message passes through the whole subtree, so what one
    // Prepare writes into it, later ones see.
    for (size_t i = mChildren.size(); i-- > 0;) mChildren[i]->PrepareTree(setup);
    Prepare(setup);
}

void DBay::ReleaseTree() {
    for (size_t i = mChildren.size(); i-- > 0;) mChildren[i]->ReleaseTree();
    ReleaseBuffers();
}

void DBay::PropagateTree() {
    // Going backwards through the sorted siblings visits a bay before the siblings that feed it.
    for (size_t i = mChildren.size(); i-- > 0;) mChildren[i]->PropagateTree();
    PropagateFrameCount();
}

void DBay::ResetTree() {
    // Suspended bays are reset as well; the walk does not look at the flag.
    for (DBay* child : mChildren) child->ResetTree();
    Reset();
}

void DBay::SetLooperBayTree(DLooperBay* root) {
    for (size_t i = mChildren.size(); i-- > 0;) mChildren[i]->SetLooperBayTree(root);
    mLooperBay = root;
}

void DBay::MarkConnectPending() {
    // For a bay C in B under the root, C enters B's list and B enters the root's. The apply walk
    // follows only these entries, so the chain must have no gap. A detached bay has no parent and
    // marks nothing.
    for (DBay* bay = this; bay->mParent; bay = bay->mParent) {
        bay->mParent->mPendingConnects.push_back(bay);
        SortByKey(bay->mParent->mPendingConnects);
    }
}

void DBay::MarkDisconnectPending() {
    for (DBay* bay = this; bay->mParent; bay = bay->mParent) {
        bay->mParent->mPendingDisconnects.push_back(bay);
        SortByKey(bay->mParent->mPendingDisconnects);
    }
}

void DBay::ApplyPendingConnects() {
    // Applying may queue nothing new (requests made during a period wait for the next one), but
    // index rather than iterate in case a hook appends.
    for (size_t i = mPendingConnects.size(); i-- > 0;) {
        if (i < mPendingConnects.size()) mPendingConnects[i]->ApplyPendingConnects();
    }
    ApplyPortConnects();
    // The entries are still needed here as the sign that something below changed, so the list is
    // cleared last. A leaf's own list is empty; its frame counts are announced by the parent that
    // listed it.
    if (!mPendingConnects.empty()) {
        for (size_t i = mChildren.size(); i-- > 0;) mChildren[i]->PropagateTree();
        PropagateFrameCount();
    }
    mPendingConnects.clear();
}

// This works like ApplyPendingConnects but on a separate list, so the caller decides which kind of
// change goes first.
void DBay::ApplyPendingDisconnects() {
    for (size_t i = mPendingDisconnects.size(); i-- > 0;) {
        if (i < mPendingDisconnects.size()) mPendingDisconnects[i]->ApplyPendingDisconnects();
    }
    ApplyPortDisconnects();
    if (!mPendingDisconnects.empty()) {
        for (size_t i = mChildren.size(); i-- > 0;) mChildren[i]->PropagateTree();
        PropagateFrameCount();
    }
    mPendingDisconnects.clear();
}

void DBay::ApplyPortConnects() {
    // An index and a fresh size at each turn keep the loop valid should a connection hook add a
    // port to this bay.
    for (size_t i = 0; i < mImports.size(); ++i) mImports[i]->ApplyConnectRequests();
    for (size_t i = 0; i < mExports.size(); ++i) mExports[i]->ApplyConnectRequests();
}

void DBay::ApplyPortDisconnects() {
    for (size_t i = 0; i < mImports.size(); ++i) mImports[i]->ApplyDisconnectRequests();
    for (size_t i = 0; i < mExports.size(); ++i) mExports[i]->ApplyDisconnectRequests();
}

}  // namespace quillfen
