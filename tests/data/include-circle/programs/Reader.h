// The other half: Reader.h includes Writer.h, so the units Reader and Writer need each other.
#pragma once
#include "Writer.h"
