#include "Writer.h"
#include "Reader.h"
