#include <gtest/gtest.h>

#include "audio/backing/DMetronome.h"
#include "audio/backing/tests/DrummerRig.h"
#include "core/DPath.h"

using namespace quillfen;
using namespace quillfen::test;

// The committed generator's part and metronome load through the same path as shipped content:
// the part file's meta text, its loops by name, and the metronome by its search path.
TEST(GeneratedContent, PartAndMetronomeLoadAndSound) {
    const DString folder = LM_BACKING_CONTENT "/";

    DrummerRig<> rig;
    DMessagePtr part = DPath::MessageFromPath(folder + "Rock.pdp");
    ASSERT_TRUE(part);
    part->AddString("PartPath", folder);
    rig.drummer->LoadPart(part);
    ASSERT_EQ(rig.drummer->SectionCount(), 3u);
    EXPECT_EQ(rig.drummer->MainLevel(), 30);  // 30 and 70 lie as near 50: the earlier wins
    rig.transport->Play();
    float peak = 0.0f;
    for (int k = 0; k < 100; ++k)
        for (float v : rig.Period(512).first) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.3f);

    DPath::AddMetronomeFolder(folder);
    DrummerRig<DMetronome> click;
    click.drummer->PartNode().SetValue("Click");
    EXPECT_EQ(click.drummer->SectionCount(), 2u);
    click.drummer->PartNode().SetValue("../Click");  // not a plain name: nothing loads
    EXPECT_EQ(click.drummer->SectionCount(), 2u);
}
