// The plug-in as a host sees it: loaded from Emberamp.so through its exported entry points.
#include "platform/vst/VstHost.h"
#include "plugins/tubeamp/tests/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using EmberampTest::TestHost;

// Gives each test an effect of its own, built through VSTPluginMain and opened with effOpen.
// effClose runs code inside the library, so TearDown sends it while library_ still exists; members
// are destroyed only after TearDown returns.
class LoadedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT leaves SetUp at once. The test body is then skipped but TearDown still
        // runs, which is why effect_ starts as null and is checked there.
        ASSERT_TRUE(library_.load(EMBERAMP_SO)) << library_.error();
        auto entry = library_.entry("VSTPluginMain");
        ASSERT_NE(entry, nullptr);
        effect_ = entry(&TestHost::callback);
        ASSERT_NE(effect_, nullptr);
        Vst::dispatch(effect_, Vst::effOpen);
    }
    void TearDown() override {
        if (effect_) Vst::dispatch(effect_, Vst::effClose);
    }
    // Asks the effect for a string. The buffer is filled with '#' first, so an opcode that writes
    // nothing returns a run of '#' instead of passing for an empty text, and the zero in the last
    // byte keeps the result terminated either way. Its 256 bytes exceed the interface's parameter
    // text limit, so an overlong text can be measured.
    std::string text(Vst::Int32 opcode, Vst::Int32 index = 0) {
        char buffer[256];
        std::memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = 0;
        Vst::dispatch(effect_, opcode, index, 0, buffer);
        return buffer;
    }
    Vst::PluginLibrary library_;
    Vst::AEffect* effect_ = nullptr;
};

TEST(PluginEntry, BothEntryPointsBuildAnEffectAndAZeroVersionHostIsRefused) {
    Vst::PluginLibrary library;
    ASSERT_TRUE(library.load(EMBERAMP_SO)) << library.error();
    for (const char* name : {"VSTPluginMain", "main"}) {
        auto entry = library.entry(name);
        ASSERT_NE(entry, nullptr) << name;
        // Refusal means a null effect, and a missing callback is answered the same way as one that
        // refuses.
        EXPECT_EQ(entry(&TestHost::refusingCallback), nullptr) << name;
        EXPECT_EQ(entry(nullptr), nullptr) << name;
        Vst::AEffect* effect = entry(&TestHost::callback);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, Vst::kEffectMagic);
        EXPECT_EQ(effect->uniqueID, 0x456D6241);
        EXPECT_EQ(effect->numParams, 7);
        EXPECT_EQ(effect->numPrograms, 1);
        Vst::dispatch(effect, Vst::effClose);
    }
}

TEST_F(LoadedPlugin, Identity) {
    EXPECT_EQ(effect_->numPrograms, 1);
    EXPECT_EQ(effect_->numParams, 7);
    EXPECT_EQ(effect_->numInputs, 2);
    EXPECT_EQ(effect_->numOutputs, 2);
    EXPECT_EQ(effect_->uniqueID, 0x456D6241);
    // The first character takes the highest byte: 'E' 0x45, 'm' 0x6D, 'b' 0x62, 'A' 0x41 give
    // 0x456D6241. Hosts find a saved plug-in by this number, so it must stay as it is.
    EXPECT_EQ(effect_->uniqueID, Vst::fourCC('E', 'm', 'b', 'A'));
    // Compared as a whole, not bit by bit: a capability added to the effect fails here until it is
    // listed.
    EXPECT_EQ(effect_->flags, Vst::effFlagsHasEditor | Vst::effFlagsCanReplacing);
    EXPECT_EQ(effect_->initialDelay, 0);
    EXPECT_NE(effect_->processReplacing, nullptr);
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetVstVersion), 2400);
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetPlugCategory), Vst::kPlugCategEffect);
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetVendorVersion), 1);
    EXPECT_EQ(text(Vst::effGetEffectName), "Emberamp");
    EXPECT_EQ(text(Vst::effGetVendorString), "Merrow Engineering");
    EXPECT_EQ(text(Vst::effGetProductString), "Emberamp");
    // In effCanDo, 0 stands for "don't know", as distinct from 1 for yes and -1 for no.
    for (const char* question :
         {"receiveVstMidiEvent", "sendVstEvents", "bypass", "plugAsChannelInsert"})
        EXPECT_EQ(Vst::dispatch(effect_, Vst::effCanDo, 0, 0, const_cast<char*>(question)), 0)
            << question;
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effKeysRequired), 1);  // keys not required
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetChunk, 0, 0, nullptr), 0);
}

TEST_F(LoadedPlugin, ParameterNamesLabelsAndDisplays) {
    struct Case {
        const char* name;
        float value;
        const char* display;
    };
    // These are a new instance's defaults, read before anything is set. The display is the value
    // times 100 with as many decimals as fit in 8 characters, so 0.5 gives 50.00000 but 1.0 gives
    // 100.0000.
    const Case cases[] = {{"Gain", 0.5f, "50.00000"},     {"Bass", 0.75f, "75.00000"},
                          {"Mids", 0.4f, "40.00000"},     {"Treble", 1.0f, "100.0000"},
                          {"Presence", 0.9f, "90.00000"}, {"Drive", 1.0f, "100.0000"}};
    // numParams reports 7, yet only indexes 0 to 5 answer as knobs; index 6 is handled below like
    // one out of range.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(text(Vst::effGetParamName, i), cases[i].name);
        EXPECT_EQ(text(Vst::effGetParamLabel, i), "amount");
        EXPECT_FLOAT_EQ(effect_->getParameter(effect_, i), cases[i].value) << i;
        EXPECT_EQ(text(Vst::effGetParamDisplay, i), cases[i].display) << i;
    }
    // Index 6 and beyond: nothing is written, nothing is stored.
    for (int bad : {6, 7, -1, 1000}) {
        char buffer[32];
        // Even an empty string would put a terminator in the first byte, so a '#' still there
        // proves the buffer was left alone.
        std::memset(buffer, '#', sizeof buffer);
        buffer[31] = 0;
        for (Vst::Int32 op :
             {Vst::effGetParamName, Vst::effGetParamLabel, Vst::effGetParamDisplay}) {
            Vst::dispatch(effect_, op, bad, 0, buffer);
            EXPECT_EQ(buffer[0], '#') << bad;
        }
        effect_->setParameter(effect_, bad, 0.3f);
        EXPECT_EQ(effect_->getParameter(effect_, bad), 0.0f);
    }
    // Texts fit the interface's buffers: at most 8 characters plus the terminator.
    for (int i = 0; i < 6; ++i)
        for (Vst::Int32 op : {Vst::effGetParamName, Vst::effGetParamLabel, Vst::effGetParamDisplay})
            EXPECT_LE(text(op, i).size(), Vst::kVstMaxParamStrLen);
    effect_->setParameter(effect_, 2, 0.123f);
    EXPECT_EQ(text(Vst::effGetParamDisplay, 2), "12.30000");
}

TEST_F(LoadedPlugin, SetParameterStoresAndClampsKnobValues) {
    for (int i = 0; i < 6; ++i) {
        effect_->setParameter(effect_, i, 0.25f);
        EXPECT_FLOAT_EQ(effect_->getParameter(effect_, i), 0.25f);
    }
    // Finite values outside 0 to 1 go to the nearer end: 1.5 is stored as 1 and -3 as 0.
    effect_->setParameter(effect_, 0, 1.5f);
    EXPECT_EQ(effect_->getParameter(effect_, 0), 1.0f);
    effect_->setParameter(effect_, 0, -3.0f);
    EXPECT_EQ(effect_->getParameter(effect_, 0), 0.0f);
    effect_->setParameter(effect_, 0, NAN);
    EXPECT_EQ(effect_->getParameter(effect_, 0), 0.0f);
}

TEST_F(LoadedPlugin, NonFiniteValuesAreRefusedOnEveryKnob) {
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 6; ++i) {
        // Knobs get 0.25, 0.35 and so on up to 0.75, away from both ends, so keeping the old value
        // can be told from clamping to 0 or 1. Infinity is therefore refused, unlike 1.5, which is
        // clamped.
        effect_->setParameter(effect_, i, 0.25f + 0.1f * float(i));
        for (float bad : {NAN, inf, -inf}) {
            effect_->setParameter(effect_, i, bad);
            EXPECT_FLOAT_EQ(effect_->getParameter(effect_, i), 0.25f + 0.1f * float(i))
                << "knob " << i << " given " << bad;
        }
    }
}

TEST_F(LoadedPlugin, ProgramNamesFollowTheInitRule) {
    EXPECT_EQ(text(Vst::effGetProgramName), "Emberamp");
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetProgram), 0);

    char buffer[64];
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetProgramNameIndexed, 0, 0, buffer), 1);
    EXPECT_STREQ(buffer, "Emberamp");
    // An index without a program returns 0 and must not touch the caller's buffer.
    for (int bad : {1, -1, 99}) {
        std::strcpy(buffer, "untouched");
        EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetProgramNameIndexed, bad, 0, buffer), 0);
        EXPECT_STREQ(buffer, "untouched");
    }

    // The stored name "Init" gets a number only when asked for as the current program's name; the
    // indexed query returns it as stored.
    Vst::dispatch(effect_, Vst::effSetProgramName, 0, 0, const_cast<char*>("Init"));
    EXPECT_EQ(text(Vst::effGetProgramName), "Init 1");
    Vst::dispatch(effect_, Vst::effGetProgramNameIndexed, 0, 0, buffer);
    EXPECT_STREQ(buffer, "Init");

    // Names are cut to 23 characters.
    Vst::dispatch(effect_, Vst::effSetProgramName, 0, 0,
                  const_cast<char*>("A very long name for a crunchy program"));
    // The cut falls right after the space that follows "a", and that 23rd character is kept, not
    // trimmed.
    EXPECT_EQ(text(Vst::effGetProgramName), "A very long name for a ");
    // With a single program, selecting number 5 changes nothing.
    Vst::dispatch(effect_, Vst::effSetProgram, 0, 5);
    EXPECT_EQ(Vst::dispatch(effect_, Vst::effGetProgram), 0);
}

TEST_F(LoadedPlugin, MonoInputFeedsBothOutputsAndTwoInputsAreSummed) {
    constexpr int n = 512;
    std::vector<float> in(n), zero(n, 0.0f), a(n), b(n), c(n), d(n);
    for (int i = 0; i < n; ++i) in[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * i / 44100.0f);

    // One input buffer, two outputs: identical outputs.
    float* ins1[] = {in.data(), nullptr};
    float* outs[] = {a.data(), b.data()};
    effect_->processReplacing(effect_, ins1, outs, n);
    EXPECT_EQ(a, b);
    // Two silent outputs would be equal as well, so the signal has to be shown to get through.
    bool anyLoud = false;
    for (float v : a) anyLoud = anyLoud || std::fabs(v) > 1e-3f;
    EXPECT_TRUE(anyLoud);

    // Two inputs are summed, not averaged: halves on both inputs give what the whole gives on
    // one (the fixture's instance above), and the whole on both gives what twice it gives alone.
    Vst::AEffect* second = library_.mainEntry()(&TestHost::callback);
    Vst::AEffect* third = library_.mainEntry()(&TestHost::callback);
    Vst::AEffect* fourth = library_.mainEntry()(&TestHost::callback);
    std::vector<float> half(n), twice(n), e(n);
    // Scaling by 0.5 and 2 is exact in binary floating point here, so the sums match to the last
    // bit and the vectors can be compared without a tolerance.
    for (int i = 0; i < n; ++i) half[i] = in[i] * 0.5f, twice[i] = in[i] * 2.0f;
    float* ins2[] = {half.data(), half.data()};
    float* outs2[] = {c.data(), nullptr};
    second->processReplacing(second, ins2, outs2, n);
    EXPECT_EQ(c, a);
    float* ins3[] = {in.data(), in.data()};
    float* outs3[] = {d.data(), nullptr};
    third->processReplacing(third, ins3, outs3, n);
    float* ins4[] = {twice.data(), nullptr};
    float* outs4[] = {e.data(), nullptr};
    fourth->processReplacing(fourth, ins4, outs4, n);
    EXPECT_EQ(d, e);
    // Averaging would make the whole signal on both inputs equal to it on one, that is d equal to
    // a.
    EXPECT_NE(d, a);
    Vst::dispatch(fourth, Vst::effClose);
    Vst::dispatch(second, Vst::effClose);
    Vst::dispatch(third, Vst::effClose);
}

TEST_F(LoadedPlugin, NothingHappensForEmptyOrNegativeBlocks) {
    // The 7s are markers: any write, even of silence, would show.
    float out[4] = {7, 7, 7, 7};
    float in[4] = {1, 1, 1, 1};
    float* ins[] = {in, in};
    float* outs[] = {out, out};
    effect_->processReplacing(effect_, ins, outs, 0);
    effect_->processReplacing(effect_, ins, outs, -5);
    effect_->process(effect_, ins, outs,
                     4);  // the deprecated accumulating entry leaves outputs alone
    for (float v : out) EXPECT_EQ(v, 7.0f);
}

// The same signal cut into blocks of any size gives the same samples, finite and bounded.
TEST(PluginBlocks, OutputIsIndependentOfBlockSizeAtEveryRate) {
    Vst::PluginLibrary library;
    ASSERT_TRUE(library.load(EMBERAMP_SO)) << library.error();
    constexpr int total = 8192;
    std::vector<float> signal(total);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (int i = 0; i < total; ++i) signal[i] = 0.4f * std::sin(0.031f * i) + noise(random);
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        std::vector<float> reference;
        // The 4096 run comes first and becomes the reference for the others. Each size gets a new
        // instance, so all start from the same state.
        for (int block : {4096, 1, 63, 64, 1000, 4095}) {
            Vst::AEffect* e = library.mainEntry()(&TestHost::callback);
            ASSERT_NE(e, nullptr);
            Vst::dispatch(e, Vst::effSetSampleRate, 0, 0, nullptr, rate);
            Vst::dispatch(e, Vst::effSetBlockSize, 0, block);
            Vst::dispatch(e, Vst::effMainsChanged, 0, 1);
            std::vector<float> left(total), right(total);
            for (int at = 0; at < total; at += block) {
                // The last block may be short: 8192 samples in blocks of 1000 leave 192, and in
                // blocks of 4095 leave 2.
                const int frames = std::min(block, total - at);
                float* ins[] = {signal.data() + at, nullptr};
                float* outs[] = {left.data() + at, right.data() + at};
                e->processReplacing(e, ins, outs, frames);
            }
            Vst::dispatch(e, Vst::effClose);
            for (float v : left) {
                ASSERT_TRUE(std::isfinite(v)) << rate << " " << block;
                // Subnormal numbers can slow floating-point arithmetic badly on many processors,
                // so none may appear even in quiet passages.
                ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL) << rate << " " << block;
                ASSERT_LT(std::fabs(v), 4.0f);
            }
            EXPECT_EQ(left, right);
            if (reference.empty())
                reference = left;
            else
                EXPECT_EQ(left, reference) << rate << " " << block;
        }
    }
}

}  // namespace
