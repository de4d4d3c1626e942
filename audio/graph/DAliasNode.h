#pragma once
// The node lives in core/, where the window layer can use it without linking the drivers.
#include "core/DAliasNode.h"
