"""The layering check refuses each kind of forbidden edge, planted in a small tree of its own."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import check_layering  # noqa: E402

# A tree shaped like the project's: platform below core, core below audio/graph, the engine apart.
LAYERS = {
    "lm_platform": ("platform", [], ""),
    "lm_core": ("core", ["lm_platform"], ""),
    "core_tests": ("core/tests", ["lm_core"], ""),
    "lm_dsp": ("dsp", ["lm_core"], ""),
    "lm_audio_graph": ("audio/graph", ["lm_core", "lm_dsp"], ""),
    "audio_graph_tests": ("audio/graph/tests", ["lm_audio_graph"], ""),
    "lm_audio_riffs": ("audio/riffs", ["lm_audio_graph"], ""),
    "audio_riffs_tests": ("audio/riffs/tests", ["lm_audio_riffs"], ""),
    "lm_engine_dsp": ("engine/dsp", [], ""),
    "lm_engine_framework": ("engine/framework", ["lm_engine_dsp"], ""),
    "engine_framework_tests": ("engine/framework/tests", ["lm_engine_framework"], ""),
    "lm_engine_document": ("engine/document", ["lm_engine_framework", "lm_platform"], ""),
}

CLEAN = {
    "platform/Files.cpp": '#include <unistd.h>\n#include <zip.h>\n#include "platform/Files.h"\n',
    "platform/Files.h": "#include <string>\n",
    "core/DPath.h": '#include "platform/Files.h"\n#include <vector>\n',
    "core/DPath.cpp": '#include "core/DPath.h"\n#include <openssl/evp.h>\n',
    "core/tests/realtime/AudioThreadProbe.h": "#include <cstdint>\n",
    "core/tests/DPathTest.cpp": '#include <gtest/gtest.h>\n#include <unistd.h>\n#include "core/DPath.h"\n',
    "dsp/TBuffer.h": '#include "core/DPath.h"\n#include <xmmintrin.h>\n',
    "audio/graph/DBay.h": '#include "dsp/TBuffer.h"\n#include "DMixer.h"\n',
    "audio/graph/DMixer.h": "#include <cmath>\n",
    "audio/graph/tests/GraphSupport.h": '#include "audio/graph/DBay.h"\n',
    "audio/riffs/DRecorder.cpp": '#include "audio/graph/DBay.h"\n#include <vorbis/codec.h>\n',
    "audio/riffs/tests/RecorderTest.cpp": ('#include "audio/graph/tests/GraphSupport.h"\n'
                                           '#include "core/tests/realtime/AudioThreadProbe.h"\n'),
    "engine/dsp/RealFFT.h": "#include <complex>\n#include <immintrin.h>\n",
    "engine/dsp/RealDft.cpp": "#include <fftw3.h>\n",
    "engine/framework/Module.h": '#include "engine/dsp/RealFFT.h"\n#include <atomic>\n',
    "engine/document/UnitDoc.cpp": ('#include <tinyxml.h>\n#include <boost/signals2/signal.hpp>\n'
                                    '#include <boost/signals2.hpp>\n#include "platform/Files.h"\n'
                                    '#include "engine/framework/Module.h"\n'),
    "engine/framework/tests/HostTest.cpp": ('#include <gtest/gtest.h>\n'
                                            '#include "core/tests/realtime/AudioThreadProbe.h"\n'),
}

# Each planted include, the file it goes in, and a word the complaint must carry.
PLANTED = [
    ("audio/graph/DFile.cpp", '#include "audio/riffs/DRecorder.h"\n', "audio/riffs"),
    ("core/DPath.cpp", '#include "dsp/TBuffer.h"\n', "dsp"),
    ("engine/framework/Module.cpp", '#include "core/DPath.h"\n', "core"),
    # The engine's real DFT alone wraps FFTW.
    ("engine/framework/Module.cpp", "#include <fftw3.h>\n", "standard library"),
    ("engine/dsp/Kernels.cpp", "#include <pthread.h>\n", "standard library"),
    ("core/DHttpStream.cpp", "#include <sys/time.h>\n", "only platform/"),
    ("audio/graph/DPortAudioBay.cpp", "#include <portaudio.h>\n", "only platform/"),
    ("audio/graph/DAsioBay.cpp", "#include <jack/jack.h>\n", "only platform/"),
    ("core/DNet.cpp", "#include <curl/curl.h>\n", "only platform/"),
    ("dsp/TView.cpp", "#include <X11/Xlib.h>\n", "only platform/"),
    ("core/DNowhere.cpp", '#include "nowhere/Thing.h"\n', "no library"),
    # Tests keep their library's layers too, whichever brackets they use.
    ("core/tests/DPathTest.cpp", '#include "engine/dsp/RealFFT.h"\n', "engine/dsp"),
    ("core/tests/DPathTest.cpp", "#include <engine/dsp/RealFFT.h>\n", "engine/dsp"),
    ("core/tests/DPathTest.cpp", "#include <audio/graph/DBay.h>\n", "audio/graph"),
    ("audio/graph/DMixer.cpp", "#include <audio/riffs/DRecorder.h>\n", "audio/riffs"),
    ("engine/framework/tests/HostTest.cpp", "#include <core/DPath.h>\n", "core"),
    # The document's third-party headers stay with the document and the editor, and only those.
    ("engine/framework/Module.cpp", "#include <tinyxml.h>\n", "standard library"),
    ("engine/framework/Module.cpp", "#include <boost/signals2.hpp>\n", "standard library"),
    ("engine/document/Xml.cpp", "#include <boost/asio.hpp>\n", "standard library"),
    ("engine/document/Xml.cpp", "#include <unistd.h>\n", "standard library"),
    ("engine/document/Xml.cpp", "#include <tinyxml2.h>\n", "standard library"),
]


def make_tree(files):
    root = tempfile.mkdtemp()
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a") as f:
            f.write(text)
    return root


class LayeringRules(unittest.TestCase):
    def test_a_tree_that_keeps_its_layers_passes(self):
        self.assertEqual(check_layering.check_sources(make_tree(CLEAN), LAYERS), [])

    def test_each_planted_forbidden_include_is_found(self):
        for rel, text, word in PLANTED:
            with self.subTest(file=rel, include=text.strip()):
                files = dict(CLEAN)
                files[rel] = files.get(rel, "") + text
                problems = check_layering.check_sources(make_tree(files), LAYERS)
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(rel + ":"), problems[0])
                self.assertIn(word, problems[0])

    def test_the_window_layer_never_reaches_the_drivers(self):
        layers = dict(LAYERS)
        layers["lm_asio"] = ("platform/asio", ["lm_platform"], "")
        layers["lm_audio_graph"] = ("audio/graph", ["lm_core", "lm_dsp", "lm_asio"], "")
        layers["lm_ui_framework"] = ("ui/framework", ["lm_core"], "")
        layers["ui_framework_tests"] = ("ui/framework/tests", ["lm_ui_framework"], "")
        self.assertEqual(check_layering.check_dependencies(layers), [])
        layers["ui_framework_tests"] = ("ui/framework/tests", ["lm_ui_framework",
                                                               "lm_audio_graph"], "")
        problems = check_layering.check_dependencies(layers)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("lm_asio", problems[0])

    def test_the_map_file_round_trips(self):
        root = make_tree({"layers.txt": "lm_core|core|lm_platform|/b/liblm_core.a\n"
                                        "lm_platform|platform||/b/liblm_platform.a\n"})
        layers = check_layering.read_layers(os.path.join(root, "layers.txt"))
        self.assertEqual(layers["lm_core"], ("core", ["lm_platform"], "/b/liblm_core.a"))
        self.assertEqual(check_layering.allowed_folders(layers, "lm_core"), {"core", "platform"})


if __name__ == "__main__":
    unittest.main()
