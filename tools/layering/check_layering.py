#!/usr/bin/env python3
"""Keeps the layering of the libraries mechanical.

Each library of the build is one folder; the build writes a map of them (see cmake/Lutemill.cmake):
one line per library, "target|folder|dep,dep|archive". A file may include:
  - headers of its own folder, and of the folders of the libraries its library depends on (through
    the build's dependency lists, transitively);
  - from a folder's tests/ (and fuzz/): also the test programs' own support, listed in TEST_EXTRAS;
  - system headers: the standard library, compiler intrinsics, and the third-party libraries its
    library is allowed (THIRD_PARTY); OS, X11, JACK, PortAudio, curl and zip headers only under
    platform/;
  - in engine/: nothing but engine/ and the standard library (the engine ships as a module of its
    own and must build anywhere); the document and the editor also use the XML parser and the
    signal library (ENGINE_THIRD_PARTY), and reach OS services only through a platform/ library
    listed in their dependencies.
With --symbols it also reads each non-platform library's archive with nm and refuses OS calls made
outside platform/ (they belong behind a platform function).

Exit status 0 when the tree keeps every rule, 1 with one line per broken rule otherwise.
"""

import argparse
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

STD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat charconv
chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts condition_variable
coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
deque exception execution filesystem format forward_list fstream functional future
initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
signal.h stdarg.h stdbool.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h
wctype.h
""".split())

# Processor intrinsics and cpuid come with the compiler, not the OS.
COMPILER_HEADERS = re.compile(r"^(x86intrin|immintrin|xmmintrin|emmintrin|pmmintrin|tmmintrin|"
                              r"smmintrin|nmmintrin|avxintrin|avx2intrin|fmaintrin|cpuid)\.h$")

# Headers of the operating system and of the libraries only platform/ may call.
PLATFORM_ONLY = re.compile(r"^(unistd\.h|fcntl\.h|dirent\.h|dlfcn\.h|pthread\.h|semaphore\.h|"
                           r"sched\.h|poll\.h|pwd\.h|execinfo\.h|netdb\.h|spawn\.h|sys/.*|"
                           r"netinet/.*|ifaddrs\.h|net/if\.h|"
                           r"arpa/.*|linux/.*|X11/.*|xcb/.*|jack/.*|portaudio\.h|curl/.*|zip\.h|"
                           r"zipconf\.h|dns_sd\.h|alsa/.*|zita-resampler/.*)$")

# Third-party libraries (not the OS) that any library outside engine/ may use where it links them.
THIRD_PARTY = re.compile(r"^(wavpack/.*|openssl/.*|zlib\.h|ogg/.*|vorbis/.*|fftw3\.h|"
                         r"juce_.*|JuceHeader\.h|tinyxml\.h|tinyxml2\.h|png\.h|jpeglib\.h|"
                         r"boost/.*|lilv/.*|lv2/.*|benchmark/.*)$")

# The third-party headers engine/ may use, and the engine folders (with their subfolders) that
# may: preset XML and the document's change signals.
ENGINE_THIRD_PARTY = re.compile(r"^(tinyxml\.h|boost/signals2\.hpp|boost/signals2/.*)$")
ENGINE_THIRD_PARTY_FOLDERS = ("engine/document", "engine/editor")
# The engine's own real DFT wraps the single-precision FFTW in this folder alone.
ENGINE_FFTW_FOLDER = "engine/dsp"

TEST_FRAMEWORK = re.compile(r"^(gtest/.*|gmock/.*|benchmark/.*)$")

# Support that every test program may use beside its library's folders.
TEST_EXTRAS = ("core/tests/realtime/", "platform/tests/support/")

# OS calls that only platform/ makes. The engine and the program reach them through platform/.
PLATFORM_SYMBOLS = set("""
open open64 openat openat64 creat read write pread pwrite pread64 pwrite64 lseek lseek64 close
fsync fdatasync ftruncate stat stat64 lstat lstat64 fstat fstat64 statx __xstat __lxstat __fxstat
readlink realpath unlink unlinkat rename renameat mkdir rmdir opendir readdir readdir64 closedir
symlink link chmod access gettimeofday clock_gettime localtime_r gmtime_r usleep
pthread_setname_np pthread_getname_np pthread_setschedparam sched_setscheduler
sem_init sem_wait sem_timedwait sem_post sem_destroy dlopen dlsym dlclose dlerror
socket connect bind listen accept send recv getaddrinfo freeaddrinfo poll select
getpwuid getpwuid_r getuid mmap munmap mlock sysconf eventfd
""".split())
PLATFORM_SYMBOL_PREFIXES = ("Pa_", "jack_", "curl_", "zip_", "xcb_", "X", "DNSService")


# Libraries that must not reach the audio drivers, even through another library: the window
# layer draws and takes input, and a program or test of windows alone links no sound server.
DRIVER_LIBRARIES = {"lm_asio", "lm_portaudio"}
DRIVER_FREE_FOLDERS = ("ui/framework",)


def check_dependencies(layers):
    problems = []
    for target, (folder, _, _) in sorted(layers.items()):
        if not any(folder == f or folder.startswith(f + "/") for f in DRIVER_FREE_FOLDERS):
            continue
        reached = sorted(closure(layers, target) & DRIVER_LIBRARIES)
        if reached:
            problems.append(f"{target} ({folder}/) links the audio drivers ({', '.join(reached)})")
    return problems


def read_layers(path):
    """target -> (folder, [deps], archive)."""
    layers = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            target, folder, deps, archive = (line.split("|") + ["", "", "", ""])[:4]
            layers[target] = (folder, [d for d in deps.split(",") if d], archive)
    return layers


def closure(layers, target):
    seen, stack = set(), [target]
    while stack:
        t = stack.pop()
        if t in seen or t not in layers:
            continue
        seen.add(t)
        stack.extend(layers[t][1])
    return seen


def is_platform(folder):
    return folder == "platform" or folder.startswith("platform/")


def is_engine(folder):
    return folder == "engine" or folder.startswith("engine/")


def owner_of(path, folders):
    """The library folder a source file belongs to: the longest folder that holds it."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def allowed_folders(layers, target):
    return {layers[t][0] for t in closure(layers, target)}


def check_include(rel, kind, name, folder, allowed, in_tests, root, all_folders):
    """The broken rule's text, or None."""
    engine = is_engine(folder)
    # A project header in angle brackets is still a project header: the same rules hold, in
    # tests as everywhere. An OS header whose path starts like a project folder (<net/if.h>
    # beside net/) is not one.
    if kind == '"' or (owner_of(name, all_folders) is not None and not PLATFORM_ONLY.match(name)):
        local = os.path.normpath(os.path.join(os.path.dirname(rel), name))
        if kind == '"' and os.path.exists(os.path.join(root, local)) and "/" not in name:
            return None  # beside the including file
        target = owner_of(name, all_folders)
        quoted = f'"{name}"' if kind == '"' else f"<{name}>"
        if target is None:
            return f"includes {quoted}, which is in no library"
        if target in allowed:
            return None
        if in_tests and target.endswith("/tests") and target[:-len("/tests")] in allowed:
            return None  # another library's test support, for a library this one may use
        if in_tests and any(name.startswith(x) for x in TEST_EXTRAS) and not engine:
            return None
        if in_tests and engine and name.startswith(TEST_EXTRAS):
            return None  # the engine's tests may count what its audio thread does, and need services
        return f'includes {quoted} from {target}/, which {folder}/ may not use'
    if name in STD_HEADERS or COMPILER_HEADERS.match(name):
        return None
    if in_tests and TEST_FRAMEWORK.match(name):
        return None
    if engine and ENGINE_THIRD_PARTY.match(name) and \
            any(folder == f or folder.startswith(f + "/") for f in ENGINE_THIRD_PARTY_FOLDERS):
        return None
    if engine and name == "fftw3.h" and folder == ENGINE_FFTW_FOLDER:
        return None
    if engine and not in_tests:
        return f"includes <{name}>: the engine uses only engine/ and the standard library"
    if PLATFORM_ONLY.match(name):
        if is_platform(folder) or in_tests:
            return None
        return f"includes <{name}>, an OS or driver header that only platform/ may use"
    if THIRD_PARTY.match(name) or in_tests:
        return None
    return f"includes <{name}>, which no rule allows"


def source_files(root, folder, nested):
    """Files of a folder, not those of a library nested in it."""
    base = os.path.join(root, folder)
    for dirpath, dirnames, filenames in os.walk(base):
        rel_dir = os.path.relpath(dirpath, root)
        dirnames[:] = [d for d in dirnames
                       if os.path.normpath(os.path.join(rel_dir, d)) not in nested]
        for name in filenames:
            if name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                yield os.path.normpath(os.path.join(rel_dir, name))


def check_sources(root, layers):
    problems = []
    all_folders = {folder for folder, _, _ in layers.values()}
    by_folder = {}
    for target, (folder, _, _) in layers.items():
        by_folder.setdefault(folder, set()).add(target)
    for folder, targets in sorted(by_folder.items()):
        allowed = set()
        for t in targets:
            allowed |= allowed_folders(layers, t)
        nested = {f for f in all_folders if f != folder and f.startswith(folder + "/")}
        for rel in source_files(root, folder, nested):
            parts = rel.split("/")
            in_tests = "tests" in parts or "fuzz" in parts
            with open(os.path.join(root, rel), errors="replace") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                problem = check_include(rel, m.group(1), m.group(2), folder, allowed, in_tests,
                                        root, all_folders)
                if problem:
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append(f"{rel}:{line}: {problem}")
    return problems


def check_symbols(layers, nm="nm"):
    problems = []
    for target, (folder, _, archive) in sorted(layers.items()):
        if is_platform(folder) or not archive or not archive.endswith(".a"):
            continue
        if not os.path.exists(archive):
            problems.append(f"{target}: archive {archive} not built")
            continue
        out = subprocess.run([nm, "--undefined-only", "--format=posix", archive],
                             capture_output=True, text=True, check=True).stdout
        member = None
        for line in out.splitlines():
            if line.endswith(":") and "[" in line:
                member = line[line.index("[") + 1:line.rindex("]")]
                continue
            fields = line.split()
            if len(fields) < 2:
                continue
            symbol = fields[0].split("@")[0]
            if symbol in PLATFORM_SYMBOLS or symbol.startswith(PLATFORM_SYMBOL_PREFIXES) and \
                    not symbol.startswith("_"):
                problems.append(f"{folder}/ ({member}) calls {symbol}: OS calls go through platform/")
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the source tree")
    parser.add_argument("--layers", required=True, help="the map the build writes")
    parser.add_argument("--symbols", action="store_true", help="also read the built archives")
    args = parser.parse_args(argv)
    layers = read_layers(args.layers)
    problems = check_sources(args.root, layers) + check_dependencies(layers)
    if args.symbols:
        problems += check_symbols(layers)
    for p in problems:
        print(p)
    if problems:
        print(f"layering: {len(problems)} broken rule(s)")
        return 1
    print(f"layering: {len(layers)} libraries keep their layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
