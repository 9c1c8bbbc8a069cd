// What expression checking asks of fitting, alias chasing, constants and
// known values.
#pragma once

#include "analyzer/checker/constants/constants.h"
#include "analyzer/checker/convert/convert.h"
#include "analyzer/checker/knowns/knowns.h"
