#pragma once
// The processor query lives in platform/cpu/, a library of its own that the engine can use.
#include "platform/cpu/Cpu.h"
