// Automation curves come from song files and from collaborators: any text must restore to a
// curve or a clear error, never a crash.
#include <cstddef>
#include <cstdint>

#include "audio/graph/DControlAutoFloatNode.h"
#include "audio/graph/DTransportNode.h"
#include "core/DException.h"

using namespace quillfen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DTransportNode* transport = new DTransportNode("transport", 44100.0f, true, 960);
    const DString text(reinterpret_cast<const char*>(data), size);
    DControlAutoFloatNode node("Automation", 0.0f, 1.0f, 1.0f, "Units");
    node.SetTransport(transport);
    DMessage pairs(5);
    pairs.AddString(node.Path() + ".autokeyvalue", text);
    DMessage old(5);
    const size_t cut = text.find('#');
    old.AddString(node.Path() + ".autokeys", text.substr(0, cut));
    old.AddString(node.Path() + ".autovalues", cut == DString::npos ? DString() : DString(text.substr(cut + 1)));
    for (const DMessage* message : {&pairs, &old}) {
        try {
            node.RestoreValues(*message);
        } catch (const DException&) {
        }
        DMessage stored(5);
        node.StoreValues(stored);
        node.ApplyAutomation(static_cast<int64_t>(size) * 1000);
    }
    return 0;
}
