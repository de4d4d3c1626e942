/*
 * Checks that a millisecond control tied to a transport holds a note length: a set value is
 * clamped to the control's range, snapped to the nearest note, and recalculated when tempo or
 * meter changes. With sync off the value is kept as given. The fixture connects transport, control
 * and recorder in one tree, and the tests drive the control directly, through the transport or
 * from stored messages, then read back its value, note name and notices.
 */
#include <gtest/gtest.h>

#include "audio/graph/DControlTempoSyncNode.h"
#include "audio/graph/DTransportNode.h"
#include "audio/graph/tests/TestNodes.h"

using namespace quillfen;
using quillfen::test::Recorder;
using quillfen::test::OwnedTree;

namespace {
// OwnedTree is a base so that it exists before the member initialisers below call Own. The tree's
// looper has no thread, so notices reach the recorder before a setter returns and the tests need
// no waiting.
struct TempoSyncFixture : ::testing::Test, OwnedTree {
    DTransportNode& transport = Own(new DTransportNode("transport", 44100.0f, true, 960));
    DControlTempoSyncNode& delay = Own(new DControlTempoSyncNode("delay", 30.0f, 2000.0f, 500.0f));
    Recorder& observer = Own(new Recorder("observer"));

    TempoSyncFixture() {
        delay.Attach(&delay, &transport);
        delay.Resync();
        delay.AddTarget(&observer);
        // Drops anything recorded during set-up, so each test counts only its own notices.
        observer.Clear();
    }
};
}  // namespace

TEST_F(TempoSyncFixture, StartsOnAQuarterNote) {
    EXPECT_TRUE(delay.IsSynced());
    EXPECT_EQ(delay.NoteValueName(), "quarter note");
    // At 120 BPM a quarter note lasts 60000 / 120 = 500 ms.
    EXPECT_NEAR(delay.Value(), 500.0f, 1e-3);
    EXPECT_EQ(delay.Units(), "msec");
    DStringList choices;
    EXPECT_EQ(delay.TemporalNode().Choices(choices).size(), 22u);
}

TEST_F(TempoSyncFixture, SnapsToTheNearestNoteValue) {
    struct Case {
        float set;
        const char* name;
        float value;
    };
    // Durations at 120 BPM: 200 lies 12.5 from the dotted sixteenth but 50 from the eighth, and
    // 5000 is cut to the 2000 maximum before it snaps.
    const Case cases[] = {
        {200.0f, "dotted sixteenth note", 187.5f},
        {240.0f, "eighth note", 250.0f},
        {5000.0f, "whole note", 1999.9998f},
        {1.0f, "64th note", 31.25f},  // clamped to 30 first, then snapped
    };
    for (const auto& c : cases) {
        delay.SetValue(c.set);
        EXPECT_EQ(delay.NoteValueName(), c.name) << c.set;
        EXPECT_NEAR(delay.Value(), c.value, 1e-3) << c.set;
    }
    // The synced notice carries value, normal value and the note's name as items.
    delay.SetValue(240.0f);
    observer.Clear();
    delay.SetValue(480.0f);
    const auto notices = observer.With(9);
    // Stops the test here on a wrong count, since the lines below index the first notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices[0]->HasInline());
    DString cause, name;
    float v = 0, n = 0;
    EXPECT_TRUE(notices[0]->FindString("cause", cause));
    EXPECT_EQ(cause, "tempochanged");
    EXPECT_TRUE(notices[0]->FindFloat(".app.delay", v));
    EXPECT_NEAR(v, 500.0f, 1e-3);
    EXPECT_TRUE(notices[0]->FindFloat(".app.delay.normal", n));
    EXPECT_FLOAT_EQ(n, delay.NormalValue());
    EXPECT_TRUE(notices[0]->FindString(".app.delay.temporal", name));
    EXPECT_EQ(name, "quarter note");
}

TEST_F(TempoSyncFixture, FollowsTempoAndDenominator) {
    delay.SetValue(240.0f);
    // The note is kept and its length recalculated: at 100 BPM a quarter is 600 ms, an eighth 300.
    transport.SetTempo(100000);
    EXPECT_EQ(delay.NoteValueName(), "eighth note");
    EXPECT_NEAR(delay.Value(), 300.0f, 1e-3);
    // The beat is now an eighth note, so the same eighth takes the whole 600 ms beat.
    transport.SetTimeSignature(4, 8);
    EXPECT_NEAR(delay.Value(), 600.0f, 1e-3);
    EXPECT_NEAR(delay.Durations()[7], 600.0f, 1e-3);
}

TEST_F(TempoSyncFixture, SyncOffStoresTheValueAsSet) {
    delay.TempoSyncNode().SetValue("off");
    EXPECT_FALSE(delay.IsSynced());
    observer.Clear();
    delay.SetValue(333.0f);
    EXPECT_FLOAT_EQ(delay.Value(), 333.0f);
    // The note name stays at the last synced choice; 333 ms does not update it.
    EXPECT_EQ(delay.NoteValueName(), "quarter note");
    const auto notices = observer.With(9);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0]->HasInline());  // the plain float notice
    EXPECT_FLOAT_EQ(notices[0]->InlineFloat(), 333.0f);
    transport.SetTempo(90000);  // tempo no longer moves it
    EXPECT_FLOAT_EQ(delay.Value(), 333.0f);

    DMessage state(8);
    delay.StoreState(state);
    DString text;
    EXPECT_FALSE(state.FindString(".app.delay.temporal", text));
    EXPECT_TRUE(state.FindString(".app.delay.temposync", text));
    EXPECT_EQ(text, "off");

    // At 90 BPM an eighth lasts 333.33 ms, the nearest note to the stored 333.
    delay.TempoSyncNode().SetValue("on");  // snaps the current value again
    EXPECT_TRUE(delay.IsSynced());
    EXPECT_EQ(delay.NoteValueName(), "eighth note");
}

TEST_F(TempoSyncFixture, RestoreValuesReappliesTheNote) {
    DMessage stored(5);
    stored.AddString(".app.delay.temposync", "on");
    stored.AddString(".app.delay.temporal", "half note");
    // Deliberately disagrees with the half note's 1000 ms, which shows that the note wins over the
    // stored number while sync is on.
    stored.AddFloat(".app.delay", 123.0f);
    delay.RestoreValues(stored);
    EXPECT_EQ(delay.NoteValueName(), "half note");
    EXPECT_NEAR(delay.Value(), 1000.0f, 1e-2);

    DMessage free(5);
    free.AddString(".app.delay.temposync", "off");
    free.AddFloat(".app.delay", 123.0f);
    delay.RestoreValues(free);
    EXPECT_FALSE(delay.IsSynced());
    EXPECT_FLOAT_EQ(delay.Value(), 123.0f);

    DMessage values(5);
    delay.StoreValues(values);
    DString text;
    // Unlike StoreState above, StoreValues writes the note even with sync off.
    EXPECT_TRUE(values.FindString(".app.delay.temposync", text));
    EXPECT_TRUE(values.FindString(".app.delay.temporal", text));
}

TEST_F(TempoSyncFixture, NormalValuesSnapWithoutRenormalising) {
    DControlTempoSyncNode& speed = Own(new DControlTempoSyncNode("speed", 500.0f, 20.0f, 250.0f));
    // A range from long to short: normal 0 is 500 ms.
    speed.SetNormal(0.0f);
    EXPECT_NEAR(speed.Value(), 500.0f, 1e-3);
    // 500 + 0.5 * (20 - 500) = 260. The normal value stays 0.5 as set; working it back from 250
    // would give about 0.52.
    speed.SetNormal(0.5f);  // 260 ms snaps to an eighth note
    EXPECT_NEAR(speed.Value(), 250.0f, 1e-3);
    EXPECT_FLOAT_EQ(speed.NormalValue(), 0.5f);
    // Once disabled, neither a new normal value nor a resync moves the control.
    speed.SetDisabled(true);
    speed.SetNormal(1.0f);
    speed.Resync();
    EXPECT_NEAR(speed.Value(), 250.0f, 1e-3);
}
