#pragma once
// The filter language in one include: its exception and messages, values, nodes, the operator
// builder and the parser. Column variables are in expression/csvexpress.h.

#include "expression/expressexception.h"
#include "expression/nodes.h"
#include "expression/parser.h"
#include "expression/stringstack.h"
#include "expression/value.h"
