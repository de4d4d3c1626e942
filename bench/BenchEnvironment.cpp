// Linked into every Google Benchmark program (cmake/Lutemill.cmake): the environment joins the
// context header the framework prints before the first run.
#include "bench/BenchEnvironment.h"

#include <benchmark/benchmark.h>

namespace {

const bool gRegistered = [] {
    for (const auto& [key, value] : lm_bench::Environment())
        benchmark::AddCustomContext(key, value);
    return true;
}();

}  // namespace
