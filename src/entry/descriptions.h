#pragma once
// The descriptions of the program, its commands, their options and the
// choices of the options, as constant tables over the option records.

#include "args/description.h"
#include "entry/options.h"

namespace entry {

extern const args::program program;

extern const args::enumeration platform_choices;
extern const args::enumeration optimization_choices;
extern const args::enumeration contracting_choices;

extern const args::record reading_record;
extern const args::record optimizing_record;
extern const args::record check_record;
extern const args::record run_record;
extern const args::record build_record;
extern const args::record lsp_record;

}  // namespace entry
