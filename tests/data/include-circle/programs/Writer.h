// One half of the circle the include check must find: Writer.cpp includes Reader.h.
#pragma once
