/*
 * Checks the arithmetic of musical time: conversion between samples and ticks, lengths of bars,
 * stepped automation lists with their text form, and the table of note durations. Tempos are given
 * in thousandths of a beat per minute, so 120000 means 120 BPM, and a quarter note is 15360 ticks.
 * The expected numbers pin down truncation, clamping and what happens exactly at a boundary, since
 * a result one sample or one tick off would be a different answer.
 */
#include <gtest/gtest.h>

#include "audio/graph/DNoteValues.h"
#include "audio/graph/DPPQConverter.h"
#include "audio/graph/DTimeValueList.h"

using namespace quillfen;

TEST(DPPQConverter, ConvertsBothWaysWithTruncation) {
    DPPQConverter c(120000, 44100.0f);
    // At 120 BPM a quarter note lasts half a second, or 22050 samples, and is 15360 ticks; one
    // second is therefore 30720 ticks.
    EXPECT_EQ(c.ToPPQ(44100), 30720);
    EXPECT_EQ(c.FromPPQ(15360), 22050);
    EXPECT_EQ(c.ToPPQ(1), 0);    // 0.696 ticks truncates
    EXPECT_EQ(c.ToPPQ(-1), 0);   // toward zero, not down
    EXPECT_EQ(c.ToPPQ(-2), -1);  // -1.39
    EXPECT_EQ(c.FromPPQ(1), 1);  // 1.4355 samples
    // Both directions must follow a change of tempo and rate on an existing converter, not keep
    // factors from the constructor.
    c.SetTempo(100000);
    c.SetSampleRate(48000.0f);
    // 100 BPM at 48 kHz: a quarter note is 28800 samples.
    EXPECT_EQ(c.ToPPQ(28800), 15360);
    EXPECT_EQ(c.FromPPQ(15360), 28800);
}

// Turning samples into ticks divides by the rate, and turning ticks into samples divides by the
// tempo. A zero there would give infinity, and converting that to an integer is undefined in C++,
// so each test takes the direction that has the zero as its divisor.
TEST(DPPQConverter, ZeroRateOrTempoGivesZeroInsteadOfOverflow) {
    DPPQConverter noRate(120000, 0.0f);
    EXPECT_EQ(noRate.ToPPQ(1000), 0);
    DPPQConverter noTempo(0, 44100.0f);
    EXPECT_EQ(noTempo.FromPPQ(1000), 0);
}

TEST(MusicalTime, LengthsAtTheReferencePoints) {
    // 8 bars of 4 quarters at 15360 ticks each make 491520. At 120 BPM these 32 quarters last 16
    // seconds, which is 705600 samples at 44100 Hz.
    EXPECT_EQ(MusicalTime::LengthInTicks(8, 4, 4), 491520);
    EXPECT_DOUBLE_EQ(MusicalTime::LengthInSeconds(8, 4, 4, 120000), 16.0);
    EXPECT_EQ(MusicalTime::LengthInSamples(8, 4, 4, 120000, 44100.0f), 705600);
    // A bar of one seventh note: a whole note is 61440 ticks, and 61440 / 7 = 8777.14 truncates to
    // 8777.
    EXPECT_EQ(MusicalTime::LengthInTicks(1, 1, 7), 8777);
    // At 20 BPM the multiplication by the rounded 1/60000 leaves the length just short.
    EXPECT_LT(MusicalTime::LengthInSeconds(8, 4, 4, 20000), 96.0);
    // The exact length is 96 s * 44100 = 4233600 samples; a length just short of that truncates to
    // one sample less.
    EXPECT_EQ(MusicalTime::LengthInSamples(8, 4, 4, 20000, 44100.0f), 4233599);
    EXPECT_EQ(MusicalTime::BarsInSamples(705600, 4, 4, 120000, 44100.0f), 8);
    // Only whole bars count. A bar is 88200 samples here, so one sample missing from the eighth
    // bar gives 7.
    EXPECT_EQ(MusicalTime::BarsInSamples(705599, 4, 4, 120000, 44100.0f), 7);
}

TEST(MusicalTime, FormatTime) {
    EXPECT_EQ(MusicalTime::FormatTime(75.25), "01:15.2");
    EXPECT_EQ(MusicalTime::FormatTime(5.0), "00:05.0");
    EXPECT_EQ(MusicalTime::FormatTime(725.0), "12:05.0");
}

TEST(DTimeValueList, StepsAtAndBetweenKeys) {
    DTimeValueList list;
    // An empty list reads as 1.0, unlike a list whose first key is still to come, which reads as
    // -1.0 further down.
    EXPECT_FLOAT_EQ(list.ValueAt(0), 1.0f);
    int64_t t = 0;
    float v = 0;
    EXPECT_FALSE(list.NextKey(0, t, v));
    EXPECT_FALSE(list.PreviousKey(0, t, v));

    list.SetKey(0, 0.5f);
    list.SetKey(15360, 0.25f);
    // Values step and are not interpolated: 0.5 holds through tick 15359, 0.25 starts exactly at
    // 15360, and the last key holds from then on.
    EXPECT_FLOAT_EQ(list.ValueAt(15359), 0.5f);
    EXPECT_FLOAT_EQ(list.ValueAt(15360), 0.25f);
    EXPECT_FLOAT_EQ(list.ValueAt(1000000), 0.25f);
    ASSERT_TRUE(list.PreviousKey(20000, t, v));
    EXPECT_EQ(t, 15360);
    EXPECT_FLOAT_EQ(v, 0.25f);
    ASSERT_TRUE(list.NextKey(1, t, v));
    EXPECT_EQ(t, 15360);
    // A key lying exactly on the given time counts as the next one, so searching from 0 finds 0
    // while searching from 1 finds 15360.
    ASSERT_TRUE(list.NextKey(0, t, v));
    EXPECT_EQ(t, 0);
    EXPECT_FALSE(list.NextKey(15361, t, v));

    DTimeValueList late;
    late.SetKey(7680, 0.3f);
    EXPECT_FLOAT_EQ(late.ValueAt(0), -1.0f);  // before the first key there is no value
    EXPECT_FALSE(late.PreviousKey(0, t, v));
}

TEST(DTimeValueList, KeysStaySortedAndUniqueInWhateverOrderTheyAreSet) {
    // Appended, inserted before the first, between two, and over an existing time.
    DTimeValueList list;
    // Nine sets leave six keys, because 5000, 7000 and 1000 are each set twice and the later value
    // replaces the earlier one. Negative times are accepted.
    const std::vector<std::pair<int64_t, float>> sets = {
        {5000, 0.5f}, {7000, 0.7f},  {1000, 0.1f}, {3000, 0.3f}, {5000, 0.55f},
        {-20, 0.9f},  {7000, 0.75f}, {6999, 0.6f}, {1000, 0.15f}};
    for (const auto& [t, v] : sets) list.SetKey(t, v);
    const std::vector<DTimeValueList::Key> expected = {{-20, 0.9f},   {1000, 0.15f}, {3000, 0.3f},
                                                       {5000, 0.55f}, {6999, 0.6f},  {7000, 0.75f}};
    EXPECT_EQ(list.Keys(), expected);
    int64_t t = 0;
    float v = 0.0f;
    ASSERT_TRUE(list.NextKey(5001, t, v));
    EXPECT_EQ(t, 6999);
    ASSERT_TRUE(list.PreviousKey(6998, t, v));
    EXPECT_EQ(t, 5000);
    EXPECT_FLOAT_EQ(list.ValueAt(999), 0.9f);
    EXPECT_FLOAT_EQ(list.ValueAt(7000), 0.75f);
    EXPECT_FALSE(list.NextKey(7001, t, v));
    // A copy is independent of its source.
    DTimeValueList copy = list;
    // The second argument is a length, so this spans -20 to 7980. The key at -20 is an end and
    // stays; the other five lie inside and go.
    list.EraseRange(-20, 8000);
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(copy.Keys(), expected);
}

TEST(DTimeValueList, EraseRangeKeepsBothEnds) {
    DTimeValueList list;
    for (int64_t t : {1000, 1001, 3000, 4999, 5000, 6000}) list.SetKey(t, 0.5f);
    // Start 1000 and length 4000 give an end of 5000. Keys at 1001, 3000 and 4999 lie strictly
    // between and are erased; those at 1000 and 5000 stay.
    list.EraseRange(1000, 4000);
    std::vector<int64_t> left;
    for (const auto& [t, v] : list.Keys()) left.push_back(t);
    EXPECT_EQ(left, (std::vector<int64_t>{1000, 5000, 6000}));
    list.EraseRange(5000, 1);  // nothing strictly inside
    // A negative length erases nothing.
    list.EraseRange(6000, -5);
    EXPECT_EQ(list.Count(), 3u);
}

TEST(AutomationText, WritesOnlyKeysBelowNeutral) {
    DTimeValueList list;
    EXPECT_EQ(AutomationText::Format(list), "[[]|[]]");
    list.SetKey(0, 1.0f);
    list.SetKey(7680, 0.5f);
    list.SetKey(15360, 0.9995f);
    list.SetKey(-5, 0.1f);
    // The key at 0 is neutral, 0.9995 is too close to 1.0 to be written, and -5 lies before the
    // start, so one key is left.
    EXPECT_EQ(AutomationText::Format(list), "[[7680]|[0.500000]]");
    list.SetKey(0, 0.5f);
    list.SetKey(15360, 0.25f);
    list.SetKey(23040, 0.75f);
    EXPECT_EQ(AutomationText::Format(list),
              "[[0,7680,15360,23040]|[0.500000,0.500000,0.250000,0.750000]]");
}

TEST(AutomationText, ParseRoundTripsAndRejects) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int64_t> times;
        std::vector<float> values;
    };
    const std::vector<Case> cases = {
        {"[[0,7680,15360]|[0.500000,0.250000,0.750000]]",
         true,
         {0, 7680, 15360},
         {0.5f, 0.25f, 0.75f}},
        {"[[7680]|[0.500000]]", true, {7680}, {0.5f}},
        {"[[]|[]]", false, {}, {}},
        {"", false, {}, {}},
        {"[[7680][0.5]]", false, {}, {}},          // no separator
        {"[]|[0.5]]", false, {}, {}},              // empty key list
        {"[[1,2]|[0.5]]", false, {1, 2}, {0.5f}},  // unequal: pieces kept for the caller's report
        {"[[x]|[y]]", true, {0}, {0.0f}},          // unreadable numbers read as 0
    };
    for (const auto& c : cases) {
        DStringList keys, values;
        EXPECT_EQ(AutomationText::Parse(c.text, keys, values), c.ok) << c.text;
        // These sizes must match before the loops below index both lists, so a mismatch ends the
        // test here.
        ASSERT_EQ(keys.size(), c.times.size()) << c.text;
        ASSERT_EQ(values.size(), c.values.size()) << c.text;
        for (size_t i = 0; i < keys.size(); ++i)
            EXPECT_EQ(AutomationText::ReadTime(keys[i]), c.times[i]) << c.text;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_FLOAT_EQ(AutomationText::ReadValue(values[i]), c.values[i]) << c.text;
    }
    // Round trip through a list.
    DTimeValueList list;
    // Both values are below neutral and are exact in six decimals, so the lists can be compared
    // for equality after the trip through text.
    list.SetKey(0, 0.125f);
    list.SetKey(99999, 0.5f);
    DStringList keys, values;
    ASSERT_TRUE(AutomationText::Parse(AutomationText::Format(list), keys, values));
    DTimeValueList back;
    for (size_t i = 0; i < keys.size(); ++i)
        back.SetKey(AutomationText::ReadTime(keys[i]), AutomationText::ReadValue(values[i]));
    EXPECT_EQ(back.Keys(), list.Keys());
    // Times are held to the 32-bit signed range and values to 0..1; not-a-number reads as 0, and
    // characters after the number are ignored.
    EXPECT_EQ(AutomationText::ReadTime("99999999999"), 2147483647);
    EXPECT_EQ(AutomationText::ReadTime("-99999999999"), -2147483648LL);
    EXPECT_EQ(AutomationText::ReadValue("1e40"), 1.0f);
    EXPECT_EQ(AutomationText::ReadValue("-0.5"), 0.0f);
    EXPECT_EQ(AutomationText::ReadValue("nan"), 0.0f);
    EXPECT_EQ(AutomationText::ReadValue("0.25]]"), 0.25f);
}

TEST(NoteValues, DurationsAtTempoAndMeter) {
    const auto d = NoteValues::Compute(120000, 4);
    // A quarter note is 500 ms at 120 BPM, so a 64th is 500 / 16 = 31.25 ms.
    EXPECT_FLOAT_EQ(d[0], 31.25f);
    EXPECT_NEAR(d[1], 41.6667f, 1e-3);
    EXPECT_FLOAT_EQ(d[7], 250.0f);
    EXPECT_NEAR(d[9], 499.9999f, 1e-3);
    EXPECT_NEAR(d[21], 15999.998f, 1e-2);
    for (int i = 1; i < NoteValues::kCount; ++i) EXPECT_LT(d[i - 1], d[i]) << i;
    // The tempo counts beats of the meter's lower number. Over 8, an eighth note lasts the 500 ms
    // that a quarter lasts over 4, so every duration doubles.
    const auto d8 = NoteValues::Compute(120000, 8);
    for (int i = 0; i < NoteValues::kCount; ++i) EXPECT_FLOAT_EQ(d8[i], 2 * d[i]) << i;
    EXPECT_NEAR(NoteValues::Compute(100000, 4)[7], 300.0f, 1e-3);
    // A tempo of zero gives a table of zeros instead of a division by zero.
    for (float v : NoteValues::Compute(0, 4)) EXPECT_EQ(v, 0.0f);
}

TEST(NoteValues, NearestPicksTheCloserNeighbour) {
    const auto d = NoteValues::Compute(120000, 4);
    // The dotted sixteenth is 187.5 ms, 12.5 away from 200, while the eighth at 250 is 50 away.
    EXPECT_STREQ(NoteValues::Name(NoteValues::Nearest(d, 200.0f)), "dotted sixteenth note");
    EXPECT_STREQ(NoteValues::Name(NoteValues::Nearest(d, 240.0f)), "eighth note");
    EXPECT_STREQ(NoteValues::Name(NoteValues::Nearest(d, 2000.0f)), "whole note");
    // Lengths outside the table settle on its first or last entry.
    EXPECT_STREQ(NoteValues::Name(NoteValues::Nearest(d, 1.0f)), "64th note");
    EXPECT_STREQ(NoteValues::Name(NoteValues::Nearest(d, 1e9f)), "8 whole notes");
    // A tie goes to the longer value: halfway between 31.25 and 41.6667.
    NoteValues::Durations even{};
    // Steps of 10, 20, 30 make the halfway point exact: 15 is equally far from 10 and 20 and goes
    // to index 1, while 14.9 stays at index 0.
    for (int i = 0; i < NoteValues::kCount; ++i) even[i] = 10.0f * static_cast<float>(i + 1);
    EXPECT_EQ(NoteValues::Nearest(even, 15.0f), 1);
    EXPECT_EQ(NoteValues::Nearest(even, 14.9f), 0);
    EXPECT_EQ(NoteValues::Names().size(), 22u);
}
