// Built against the csv layer alone: the include below must not be found.
#include "expression/parser.h"
