#include "engine/framework/Port.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/framework/EnvironmentHost.h"
#include "engine/framework/Module.h"
#include "engine/framework/tests/TestKit.h"

namespace {

using namespace AudioEngine;
namespace Silence = AudioContainers::Silence;

TEST(Ports, BufferedOutputModes) {
  OutputBuffered out(64, "Out", "");
  OutputBuffered other(64, "Other", "");
  out.GetData()[0] = 1.0f;
  other.GetData()[0] = 2.0f;
  float* own = out.GetData();

  EXPECT_FALSE(out.IsPassThrough());
  out.Connect(&other);
  EXPECT_EQ(out.GetData(), other.GetData());
  EXPECT_EQ(out.GetBuffer()->Data(), own);  // the buffer stays its own
  out.Connect(nullptr);
  EXPECT_EQ(out.GetData(), Silence::Data());
  EXPECT_EQ(out.GetData()[0], 0.0f);
  out.Disconnect();
  EXPECT_EQ(out.GetData(), own);
  EXPECT_EQ(out.GetData()[0], 1.0f);
}

TEST(Ports, ResolveSkipsOnePassThroughLevel) {
  OutputBuffered leafOut(64, "Out", "");
  OutputHierarchic compositeOut(&leafOut, "Out", "");
  Input reader("In", "");
  reader.Connect(&compositeOut);
  reader.Resolve();
  EXPECT_EQ(reader.Source(), &leafOut);
  reader.Resolve();  // a buffered source is where the data is
  EXPECT_EQ(reader.Source(), &leafOut);

  // Connectable outputs are never skipped, so re-pointing them reaches every reader.
  OutputBuffered alternative(64, "Alt", "");
  OutputConnectable connectable(compositeOut);
  Input second("In", "");
  second.Connect(&connectable);
  second.Resolve();
  EXPECT_EQ(second.Source(), &connectable);
  connectable.Connect(&alternative);
  EXPECT_EQ(second.GetData(), alternative.GetData());
  connectable.Disconnect();
  EXPECT_EQ(second.GetData(), leafOut.GetData());
}

TEST(Ports, CopiesAndAddedPortsTakeSourcesAsDesigned) {
  OutputBuffered target(64, "Out", "");
  Input connected("In", "desc");
  connected.Connect(&target);
  Input copy(connected);
  EXPECT_EQ(copy.Source(), nullptr);
  EXPECT_EQ(copy.GetDescription(), "desc");

  TestKit::GainLeaf module;
  Input* added = module.AddInput(connected, "In");
  EXPECT_EQ(added->Source(), nullptr);
  Output* hierarchic = module.AddOutputHierarchic(OutputHierarchic(&target, "H", ""), "H");
  EXPECT_EQ(hierarchic->Source(), &target);
  Output* connectable = module.AddOutputConnectable(OutputHierarchic(&target, "C", ""), "C");
  EXPECT_EQ(connectable->Source(), &target);
  Output* inPlace = module.AddInPlaceOutput(OutputInPlace(&target, "P", ""));
  EXPECT_EQ(inPlace->Source(), &target);
  Output* buffered = module.AddOutputBuffered(OutputBuffered(32, "B", ""), "B");
  EXPECT_EQ(buffered->Source(), nullptr);
  EXPECT_EQ(buffered->GetBuffer()->Size(), 32u);

  // A second input under an existing name leaves the first.
  Input* again = module.AddInput(Input("In", "other"), "In");
  EXPECT_EQ(again, added);
  EXPECT_EQ(module.FindInput("In")->GetDescription(), "desc");
}

TEST(Ports, SilenceIsFixedAtLoadAndLongerOutputsGoSilentOnTheirOwnZeros) {
  const float* silence = Silence::Data();
  ASSERT_EQ(Silence::Size(), 256u);  // a four-times oversampled slice
  OutputBuffered oversampled(256, "Out", "");
  OutputBuffered longer(300, "Out", "");
  EXPECT_EQ(Silence::Data(), silence);  // never reallocated, whatever is built
  oversampled.Connect(nullptr);
  EXPECT_EQ(oversampled.GetData(), silence);
  std::fill_n(longer.GetBuffer()->Data(), 300, 1.0f);
  longer.Connect(nullptr);
  for (std::uint32_t k = 0; k < 300; ++k) ASSERT_EQ(longer.GetData()[k], 0.0f) << k;
  for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(silence[k], 0.0f);
  OutputBuffered copy(longer);
  EXPECT_EQ(copy.GetMode(), OutputBuffered::kOwn);
  EXPECT_EQ(copy.Source(), nullptr);
  EXPECT_NE(copy.GetData(), longer.GetBuffer()->Data());
}

TEST(Ports, UnconnectedPassThroughAnswersNull) {
  Input lonely("In", "");
  EXPECT_EQ(lonely.GetData(), nullptr);
  EXPECT_EQ(lonely.GetBuffer(), nullptr);
}

// Readers go through the place a port keeps its data pointer, so a resized buffer is seen at
// once, and a host output copied into a grown vector answers its own view, not the old one's.
TEST(Ports, ReadersSeeResizedBuffersAndCopiedHostOutputsAnswerTheirOwnView) {
  OutputBuffered out(64, "Out", "");
  OutputHierarchic composite(&out, "Out", "");
  Input reader("In", "");
  reader.Connect(&composite);
  out.GetBuffer()->Resize(128);
  EXPECT_EQ(reader.GetData(), out.GetBuffer()->Data());
  EXPECT_EQ(composite.GetData(), out.GetBuffer()->Data());
  out.Connect(nullptr);
  out.GetBuffer()->Resize(64);  // while silent the readers keep the silence
  EXPECT_EQ(reader.GetData(), Silence::Data());
  out.Disconnect();
  EXPECT_EQ(reader.GetData(), out.GetBuffer()->Data());

  float first[4] = {}, second[4] = {};
  std::vector<EnvironmentHostDetails::HostOutput> hostOutputs(1);
  hostOutputs[0].Buffer().View(first, 4);
  EXPECT_EQ(hostOutputs[0].GetData(), first);
  hostOutputs.resize(16);                        // moves every output to new storage
  EXPECT_EQ(hostOutputs[0].GetData(), nullptr);  // a copy starts without a view
  hostOutputs[0].Buffer().View(second, 4);
  Input hostReader("In", "");
  hostReader.Connect(&hostOutputs[0]);
  EXPECT_EQ(hostReader.GetData(), second);
}

// Readers hold their answer ready, so every change anywhere up a chain must reach every port
// below it, and a port that moved to another source must no longer follow the old one.
TEST(Ports, EveryChangeUpAChainReachesEveryReaderBelow) {
  OutputBuffered deep(64, "Deep", "");
  OutputBuffered other(64, "Other", "");
  OutputBuffered forwarding(64, "Fwd", "");
  forwarding.Connect(&deep);  // buffered, answering its source
  OutputConnectable connectable(OutputHierarchic(&forwarding, "C", ""));
  OutputHierarchic composite(&connectable, "H", "");
  std::vector<Input> readers(5, Input("In", ""));
  for (Input& reader : readers) reader.Connect(&composite);

  struct Case {
    const char* change;
    void (*apply)(OutputBuffered& deep, OutputBuffered& other, OutputBuffered& forwarding,
                  OutputConnectable& connectable);
    float* (*expected)(OutputBuffered& deep, OutputBuffered& other, OutputBuffered& forwarding);
  };
  const Case cases[] = {
      {"the deepest buffer grows", [](auto& d, auto&, auto&, auto&) { d.GetBuffer()->Resize(96); },
       [](auto& d, auto&, auto&) { return d.GetBuffer()->Data(); }},
      {"the connectable is re-pointed", [](auto&, auto& o, auto&, auto& c) { c.Connect(&o); },
       [](auto&, auto& o, auto&) { return o.GetData(); }},
      {"the connectable is restored", [](auto&, auto&, auto&, auto& c) { c.Disconnect(); },
       [](auto& d, auto&, auto&) { return d.GetData(); }},
      {"the forwarding output goes silent",
       [](auto&, auto&, auto& f, auto&) { f.Connect(nullptr); },
       [](auto&, auto&, auto&) { return const_cast<float*>(Silence::Data()); }},
      {"the forwarding output answers its own buffer",
       [](auto&, auto&, auto& f, auto&) { f.Disconnect(); },
       [](auto&, auto&, auto& f) { return f.GetBuffer()->Data(); }},
      {"its own buffer is replaced",
       [](auto&, auto&, auto& f, auto&) { f.GetBuffer()->Resize(64); },
       [](auto&, auto&, auto& f) { return f.GetBuffer()->Data(); }},
      {"it forwards another output", [](auto&, auto& o, auto& f, auto&) { f.Connect(&o); },
       [](auto&, auto& o, auto&) { return o.GetBuffer()->Data(); }},
  };
  for (const Case& c : cases) {
    c.apply(deep, other, forwarding, connectable);
    float* expected = c.expected(deep, other, forwarding);
    ASSERT_NE(expected, nullptr) << c.change;
    EXPECT_EQ(composite.GetData(), expected) << c.change;
    for (Input& reader : readers) EXPECT_EQ(reader.GetData(), expected) << c.change;
  }

  // Readers leaving in the middle, at the front and at the back of the list keep the others
  // following, and follow only their new source.
  OutputBuffered elsewhere(64, "Elsewhere", "");
  readers[2].Connect(&elsewhere);
  readers[4].Connect(&elsewhere);
  readers[0].Connect(nullptr);
  other.GetBuffer()->Resize(80);
  EXPECT_EQ(readers[1].GetData(), other.GetBuffer()->Data());
  EXPECT_EQ(readers[3].GetData(), other.GetBuffer()->Data());
  EXPECT_EQ(readers[0].GetData(), nullptr);
  EXPECT_EQ(readers[2].GetData(), elsewhere.GetData());
  elsewhere.GetBuffer()->Resize(32);
  EXPECT_EQ(readers[2].GetData(), elsewhere.GetBuffer()->Data());
  EXPECT_EQ(readers[4].GetData(), elsewhere.GetBuffer()->Data());
  EXPECT_EQ(readers[1].GetData(), other.GetBuffer()->Data());
}

// A reader of a port that is destroyed answers null instead of the freed samples, and can be
// connected anew without touching the port that is gone.
TEST(Ports, ReadersOfADestroyedPortAnswerNullAndConnectAgain) {
  OutputBuffered survivor(64, "Out", "");
  Input first("In", ""), second("In", "");
  {
    auto gone = std::make_unique<OutputBuffered>(64, "Gone", "");
    OutputHierarchic between(gone.get(), "H", "");
    first.Connect(&between);
    second.Connect(gone.get());
    EXPECT_EQ(first.GetData(), gone->GetData());
    gone.reset();
    EXPECT_EQ(first.GetData(), nullptr);
    EXPECT_EQ(second.GetData(), nullptr);
    EXPECT_EQ(second.Source(), nullptr);
  }
  EXPECT_EQ(first.Source(), nullptr);
  first.Connect(&survivor);
  second.Connect(&survivor);
  EXPECT_EQ(first.GetData(), survivor.GetData());
  EXPECT_EQ(second.GetData(), survivor.GetData());
}

}  // namespace
