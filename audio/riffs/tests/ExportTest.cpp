// Take export: every layer as a WAV file as long as the loop, its name from the titles, never
// over an existing file, the tempo in whole beats per minute in the "acid" chunk; read back by
// our reader and by sox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/effects/DEffectBay.h"
#include "audio/riffs/DTakeExport.h"
#include "audio/riffs/DWaveFile.h"
#include "audio/riffs/tests/SongRig.h"
#include "core/DFileStream.h"
#include "core/DWavPackStream.h"

namespace quillfen {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::SongRig;
using test::WriteFile;

struct ExportedRiff {
    ExportedRiff() {
        exportFolder = rig.folder.Path() + "/export/";
        presetFolder = rig.folder.Path() + "/presets/";
        ::mkdir(exportFolder.c_str(), 0700);
        ::mkdir(presetFolder.c_str(), 0700);
        // Four bars at 98.5 beats per minute; both layers one bar long from beat 3.
        riff = rig.AddRiff("riff2", 3, 4, 98500);
        riff->SetTitle("Verse");
        bar = riff->Transport().LengthInSamples() / 4;
        for (int32_t slot = 0; slot < 2; ++slot) {
            rig.LoadConstantLayer(riff, 0.5f, slot, bar);
            auto* recorded = riff->RecorderBay()->Slot(slot);
            recorded->title = slot == 0 ? "take001" : "take002";
            recorded->startOffset = 2 * (bar / 4);
            recorded->length = bar;
            riff->Layer(slot)->SetTitle("Gtr");
        }
    }
    SongRig rig;
    std::string exportFolder, presetFolder;
    DRiffBay* riff = nullptr;
    int64_t bar = 0;
};

TEST(TakeExport, LayersLineUpWithTheLoopAndCarryTheRoundedTempo) {
    ExportedRiff x;
    x.riff->Layer(0)->FindEffect("Eq")->SetOff(false);
    const auto written =
        x.riff->RecorderBay()->ExportLayerWave(x.exportFolder + "song.wav", x.presetFolder);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], DString(x.exportFolder + "Gtr_001.wav"));
    EXPECT_EQ(written[1], DString(x.exportFolder + "Gtr_002.wav"));
    // Only the layer with an effect on gets a preset, named after the riff and the layer.
    EXPECT_TRUE(test::PathExistsOnDisk(x.presetFolder + "Verse2_Gtr_001.lmp"));
    EXPECT_FALSE(test::PathExistsOnDisk(x.presetFolder + "Verse2_Gtr_002.lmp"));

    const int64_t loop = x.riff->Transport().LengthInSamples();
    const int64_t start = 2 * (x.bar / 4);
    auto in = DFileStream::OpenExisting(written[0], DFileStream::kRead);
    ASSERT_TRUE(in && in->IsOpen());
    DWaveFile wave(in.get());
    ASSERT_EQ(wave.Length(), loop);
    std::vector<float> left(static_cast<size_t>(loop)), right(static_cast<size_t>(loop));
    ASSERT_EQ(wave.Read(left.data(), right.data(), loop), loop);
    for (int64_t q = 0; q < loop; ++q) {
        const float want = q >= start && q < start + x.bar ? 0.5f : 0.0f;
        ASSERT_EQ(left[size_t(q)], want) << q;
        ASSERT_EQ(right[size_t(q)], want) << q;
    }
    // The acid chunk: a loop of 16 beats at 98 (98.5 rounded down) beats per minute.
    const std::string bytes = ReadFile(written[0]);
    const size_t acid = bytes.find("acid");
    ASSERT_NE(acid, std::string::npos);
    float tempo = 0.0f;
    int32_t beats = 0;
    std::memcpy(&beats, bytes.data() + acid + 20, 4);
    std::memcpy(&tempo, bytes.data() + acid + 28, 4);
    EXPECT_EQ(tempo, 98.0f);
    EXPECT_EQ(beats, 16);
    // An outside reader agrees on the length and the level.
    EXPECT_EQ(RunCommand("soxi -s '" + std::string(written[1]) + "'"), std::to_string(loop) + "\n");
    const std::string stat = RunCommand("sox '" + std::string(written[1]) + "' -n stat 2>&1");
    EXPECT_NE(stat.find("Maximum amplitude:     0.500000"), std::string::npos) << stat;
}

TEST(TakeExport, AWavPackLayerExportsItsDecodedFrames) {
    SongRig rig;
    const std::string exportFolder = rig.folder.Path() + "/export/";
    ::mkdir(exportFolder.c_str(), 0700);
    DRiffBay* riff = rig.AddRiff("riff1", 2);
    const int64_t loop = riff->Transport().LengthInSamples();
    const int64_t frames = 10000, start = 4410;
    // Left and right differ, so a swapped or averaged channel shows.
    auto leftAt = [](int64_t i) { return int16_t((i * 37) % 20000 - 10000); };
    auto rightAt = [](int64_t i) { return int16_t(7000 - (i * 11) % 14000); };
    const std::string source = rig.layerFolder + "bass.wv";
    {
        std::string bytes(size_t(frames) * 4, '\0');
        for (int64_t i = 0; i < frames; ++i) {
            const int16_t pair[2] = {leftAt(i), rightAt(i)};
            std::memcpy(&bytes[size_t(4 * i)], pair, 4);
        }
        auto wavpack = OpenWavPackStream(source, DWavPackStream::kWrite, 0, false);
        ASSERT_TRUE(wavpack);
        ASSERT_EQ(wavpack->Write(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    }
    ASSERT_TRUE(riff->RecorderBay()->OpenLayer(0, source));
    auto* slot = riff->RecorderBay()->Slot(0);
    ASSERT_EQ(slot->length, frames);
    slot->title = "take001";
    slot->startOffset = start;
    riff->Layer(0)->SetTitle("Bass");

    const auto written = riff->RecorderBay()->ExportLayerWave(exportFolder, "");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], DString(exportFolder + "Bass_001.wav"));
    auto in = DFileStream::OpenExisting(written[0], DFileStream::kRead);
    ASSERT_TRUE(in && in->IsOpen());
    DWaveFile wave(in.get());
    ASSERT_EQ(wave.Length(), loop) << "as long as the loop";
    std::vector<float> left(static_cast<size_t>(loop)), right(static_cast<size_t>(loop));
    ASSERT_EQ(wave.Read(left.data(), right.data(), loop), loop);
    for (int64_t q = 0; q < loop; ++q) {
        const bool inside = q >= start && q < start + frames;
        ASSERT_EQ(left[size_t(q)], inside ? float(leftAt(q - start)) / 32768.0f : 0.0f) << q;
        ASSERT_EQ(right[size_t(q)], inside ? float(rightAt(q - start)) / 32768.0f : 0.0f) << q;
    }
    // Outside readers: the WavPack tools decode the layer to the very frames that the export
    // holds after its lead of silence, and sox reads the export's length.
    const std::string decoded = rig.folder.Path() + "/decoded.wav";
    RunCommand("wvunpack -q -y '" + source + "' -o '" + decoded + "' 2>&1");
    auto reference = DFileStream::OpenExisting(decoded, DFileStream::kRead);
    ASSERT_TRUE(reference && reference->IsOpen()) << "wvunpack (package wavpack) is needed";
    DWaveFile referenceWave(reference.get());
    ASSERT_EQ(referenceWave.Length(), frames);
    std::vector<float> refLeft(static_cast<size_t>(frames)), refRight(static_cast<size_t>(frames));
    ASSERT_EQ(referenceWave.Read(refLeft.data(), refRight.data(), frames), frames);
    EXPECT_TRUE(std::equal(refLeft.begin(), refLeft.end(), left.begin() + start));
    EXPECT_TRUE(std::equal(refRight.begin(), refRight.end(), right.begin() + start));
    EXPECT_EQ(RunCommand("soxi -s '" + std::string(written[0]) + "'"), std::to_string(loop) + "\n");
}

TEST(TakeExport, NamesAreSanitisedAndExistingFilesKept) {
    ExportedRiff x;
    WriteFile(x.exportFolder + "Gtr_001.wav", "keep me");
    x.riff->Layer(1)->SetTitle("../../etc/evil:name");
    const auto written = x.riff->RecorderBay()->ExportLayerWave(x.exportFolder, "");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], DString(x.exportFolder + "Gtr_001(1).wav"));
    EXPECT_EQ(ReadFile(x.exportFolder + "Gtr_001.wav"), "keep me");
    // Inside the export folder, whatever the title said.
    EXPECT_EQ(written[1], DString(x.exportFolder + "_.._etc_evil_name_002.wav"));

    struct Case {
        const char* title;
        const char* name;
    };
    for (const Case& c :
         {Case{"Solo", "Solo"}, Case{"..", "untitled"}, Case{"", "untitled"},
          Case{"a/b\\c", "a_b_c"}, Case{" .hidden ", "hidden"}, Case{"tab\there", "tab_here"}})
        EXPECT_EQ(SanitisedFileName(c.title), DString(c.name)) << c.title;
}

}  // namespace
}  // namespace quillfen
