/*
 * Checks how a text node with a list of choices, an alias node and a scroll node behave, judged by
 * the messages they send and the state they store and restore. The fixture keeps one "drum" node
 * and a recorder attached as its target. A test changes a node, then counts the recorded messages
 * by code and reads their entries, which are keyed by the node's full path such as ".app.drum".
 * Counts add up within a test until the recorder is cleared, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include "core/DAliasNode.h"
#include "core/DControlScrollNode.h"
#include "audio/graph/DControlStringNode.h"
#include "audio/graph/DSessionBridge.h"
#include "audio/graph/tests/TestNodes.h"

using namespace quillfen;
using quillfen::test::OwnedTree;
using quillfen::test::Recorder;

namespace {
struct ChoiceFixture : ::testing::Test, OwnedTree {
    DControlStringNode& drum = Own(new DControlStringNode("drum", "Rock"));
    Recorder& observer = Own(new Recorder("observer"));

    ChoiceFixture() {
        drum.AddTarget(&observer);
        // Attaching a target can itself leave a notice in the recorder; dropping it here lets each
        // test count from zero.
        observer.Clear();
    }
    // The session bridge is global, and one test points it at a recorder owned by this fixture.
    // This body runs before the OwnedTree base is destroyed, so the global is reset while that
    // recorder still exists.
    ~ChoiceFixture() override { SetTheSessionBridge(nullptr); }
    DString ValueIn(const DMessagePtr& m) {
        DString v;
        m->FindString(drum.Path(), v);
        return v;
    }
};
}  // namespace

TEST_F(ChoiceFixture, ChoicesAndSelection) {
    EXPECT_EQ(drum.ClassName(), "DCSN");
    // The value is "Rock", but with no choices there is no position to match, hence -1.
    EXPECT_EQ(drum.SelectedIndex(), -1);
    drum.SetChoices({"Funk", "Rock", "Jazz", "Rock"});
    ASSERT_EQ(observer.Count(10), 1u);
    EXPECT_EQ(ValueIn(observer.With(10)[0]), "Rock");
    EXPECT_EQ(drum.SelectedIndex(), 1);  // the first of two equal entries

    drum.SetChoices({});  // empty: the old choices stay, nothing is sent
    EXPECT_EQ(drum.ChoiceCount(), 4u);
    EXPECT_EQ(observer.Count(10), 1u);

    // The selection follows the text, not a stored position: "Rock" is found at 1 in this list and
    // at 0 once the two entries are swapped.
    drum.SetChoices({"Jazz", "Rock"});
    EXPECT_EQ(drum.SelectedIndex(), 1);
    drum.SetChoices({"Rock", "Jazz"});
    EXPECT_EQ(drum.SelectedIndex(), 0);

    drum.SelectIndex(1);
    EXPECT_EQ(drum.Value(), "Jazz");
    drum.SelectIndex(1);  // the same position notifies again
    EXPECT_EQ(observer.Count(9), 2u);
    // With two choices the valid positions are 0 and 1. Both -1 and 2 are ignored, leaving the
    // value and the notice count as they were.
    drum.SelectIndex(-1);
    drum.SelectIndex(2);
    EXPECT_EQ(drum.Value(), "Jazz");
    EXPECT_EQ(observer.Count(9), 2u);

    drum.SetValue("Polka");  // not among the choices
    EXPECT_EQ(drum.SelectedIndex(), -1);
    EXPECT_EQ(ValueIn(observer.With(9).back()), "Polka");
    drum.SetValue("Polka");  // unchanged: no notice
    EXPECT_EQ(observer.Count(9), 3u);
    DStringList copy;
    EXPECT_EQ(drum.Choices(copy), (DStringList{"Rock", "Jazz"}));

    // The copy takes over the value and the two choices but holds its own state: setting "Jazz" on
    // it leaves the original at "Polka".
    DControlStringNode twin(drum);
    EXPECT_EQ(twin.Value(), "Polka");
    EXPECT_EQ(twin.ChoiceCount(), 2u);
    twin.SetValue("Jazz");
    EXPECT_EQ(twin.SelectedIndex(), 1);
    EXPECT_EQ(drum.Value(), "Polka");
}

TEST_F(ChoiceFixture, DisabledNodeIgnoresChanges) {
    drum.SetChoices({"Rock", "Jazz"});
    drum.SetDisabled(true);
    // SetChoices and SetDisabled may have sent messages of their own; clearing leaves the count
    // below to the three ignored changes.
    observer.Clear();
    drum.SetValue("Jazz");
    drum.SelectIndex(1);
    DMessage restore(8);
    restore.AddString(".app.drum", "Jazz");
    drum.RestoreState(restore);
    EXPECT_EQ(drum.Value(), "Rock");
    EXPECT_EQ(observer.Count(9), 0u);
    // Code 1168 restores into a disabled control and leaves it disabled.
    auto forced = std::make_shared<DMessage>(1168);
    forced->AddString(".app.drum", "Jazz");
    drum.Handle(forced);
    EXPECT_EQ(drum.Value(), "Jazz");
    EXPECT_TRUE(drum.IsDisabled());
}

TEST_F(ChoiceFixture, StoreAndRestoreThroughAMessage) {
    drum.SetChoices({"Rock", "Jazz", "Funk"});
    drum.SetValue("Funk");
    DMessage state(8);
    drum.StoreState(state);
    DString text;
    // Starts at a value the node would not store, so the 0 checked below must have come from the
    // message.
    int64_t disabled = -1;
    EXPECT_TRUE(state.FindString(".app.drum", text));
    EXPECT_EQ(text, "Funk");
    EXPECT_TRUE(state.FindInt64(".app.drum.disabled", disabled));
    EXPECT_EQ(disabled, 0);
    // Storing values writes the text alone, while storing state above also wrote the disabled
    // flag.
    DMessage values(5);
    drum.StoreValues(values);
    EXPECT_EQ(values.ItemCount(), 1u);

    drum.SetValue("Rock");
    drum.RestoreState(state);
    EXPECT_EQ(drum.Value(), "Funk");
    // An index restores when no text is there; the text wins when both are.
    DMessage byIndex(8);
    byIndex.AddInt64(".app.drum.index", 1);
    drum.RestoreState(byIndex);
    EXPECT_EQ(drum.Value(), "Jazz");
    DMessage both(8);
    both.AddString(".app.drum", "Rock");
    // Position 2 would give "Funk", so ending at "Rock" shows that the text was used.
    both.AddInt64(".app.drum.index", 2);
    drum.RestoreState(both);
    EXPECT_EQ(drum.Value(), "Rock");
    // A value notice restores the values too.
    auto notice = std::make_shared<DMessage>(5);
    notice->AddString(".app.drum", "Funk");
    drum.Handle(notice);
    EXPECT_EQ(drum.Value(), "Funk");
}

TEST_F(ChoiceFixture, EditReportsWithAndWithoutASession) {
    DNode& lb = Own(new DNode("lb"));
    auto* riff = new DControlStringNode("riff1", "x");
    // Ownership and place in the tree are set separately here: the owned list takes the pointer,
    // and adding the node to "lb" gives it the path ".app.lb.riff1".
    owned.emplace_back(riff);
    lb.AddChild(riff);
    Recorder& bridge = Own(new Recorder("bridge"));
    Recorder& parent = Own(new Recorder("parent"));
    (void)parent;
    drum.SetChangeTracking(true);
    SetTheSessionBridge(&bridge);
    riff->Handle(std::make_shared<DMessage>(16));
    // Change tracking is on for the drum, yet its path ".app.drum" lies outside the riffs, so the
    // single report on the bridge comes from riff1.
    drum.Handle(std::make_shared<DMessage>(16));
    ASSERT_EQ(bridge.Count(19), 1u);
    DString path, value;
    EXPECT_TRUE(bridge.With(19)[0]->FindString("path", path));
    EXPECT_EQ(path, ".app.lb.riff1");
    EXPECT_TRUE(bridge.With(19)[0]->FindString(".app.lb.riff1", value));
    EXPECT_EQ(value, "x");
}

TEST_F(ChoiceFixture, AliasTellsItsObserversWhereItPoints) {
    DAliasNode& alias = Own(new DAliasNode("currentriffalias", nullptr));
    alias.AddTarget(&observer);
    observer.Clear();
    // The alias already points nowhere, so setting null again is no change and sends nothing.
    alias.SetTarget(nullptr);
    EXPECT_TRUE(observer.messages.empty());
    alias.SetTarget(&drum);
    ASSERT_EQ(observer.Count(9), 1u);
    DNode* pointed = nullptr;
    EXPECT_TRUE(observer.With(9)[0]->FindNode(".app.currentriffalias", pointed));
    EXPECT_EQ(pointed, &drum);
    EXPECT_EQ(observer.With(9)[0]->ItemCount(), 1u);

    DMessage values(5);
    alias.StoreValues(values);
    EXPECT_EQ(values.ItemCount(), 0u);
    DMessage state(8);
    alias.StoreState(state);
    EXPECT_EQ(state.ItemCount(), 1u);
    // Clears the target first, so that finding the drum again can only be the work of the restore.
    alias.SetTarget(nullptr);
    alias.RestoreState(state);
    EXPECT_EQ(alias.Target(), &drum);
    // Clone hands over a raw pointer that the caller must delete; the smart pointer does so.
    std::unique_ptr<DNode> clone(alias.Clone());
    EXPECT_EQ(static_cast<DAliasNode*>(clone.get())->Target(), &drum);
    EXPECT_EQ(clone->ClassName(), "DAliasNode");
}

TEST_F(ChoiceFixture, ScrollMessagesCarryBothFields) {
    DControlScrollNode& scroll = Own(new DControlScrollNode("hscroll"));
    scroll.AddTarget(&observer);
    observer.Clear();
    scroll.SetPosition(0.5f);
    // Repeating the same position sends nothing, which is why one message with code 777 is
    // expected.
    scroll.SetPosition(0.5f);
    scroll.SetSize(0.25f);
    ASSERT_EQ(observer.Count(777), 1u);
    ASSERT_EQ(observer.Count(778), 1u);
    float position = 0, size = 0;
    EXPECT_TRUE(observer.With(777)[0]->FindFloat(".app.hscroll.position", position));
    EXPECT_TRUE(observer.With(777)[0]->FindFloat(".app.hscroll.size", size));
    EXPECT_FLOAT_EQ(position, 0.5f);
    // The position message went out before SetSize, so it carries the earlier size of 1.0, not
    // 0.25.
    EXPECT_FLOAT_EQ(size, 1.0f);
    EXPECT_TRUE(observer.With(778)[0]->FindFloat(".app.hscroll.size", size));
    EXPECT_FLOAT_EQ(size, 0.25f);

    DMessage state(8);
    scroll.StoreState(state);
    scroll.SetDisabled(true);
    observer.Clear();
    scroll.SetPosition(0.9f);
    scroll.SetSize(0.9f);
    EXPECT_EQ(observer.Count(777) + observer.Count(778), 0u);
    scroll.SetDisabled(false);
    // Moves the position away from the stored 0.5; the size is still 0.25, because the disabled
    // node ignored 0.9.
    scroll.SetPosition(0.0f);
    scroll.RestoreState(state);
    EXPECT_FLOAT_EQ(scroll.Position(), 0.5f);
    EXPECT_FLOAT_EQ(scroll.Size(), 0.25f);
    EXPECT_FLOAT_EQ(scroll.LineStep(), 1.0f);
}
