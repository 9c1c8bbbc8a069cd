// Values built from parts: struct and union literals written as a type name
// and braces, array literals, and lambdas, which take their types from the
// function type expected where they are written.
#pragma once

#include "analyzer/checker/checker.h"
#include "analyzer/checker/steps.h"

namespace analyzer {

// A struct or union literal: its type, 0 when no usable type exists.
u32 construct(checker& c, u32 node, u32 expected);
// Checks the field values of a struct literal of the type (attributes are
// checked so too), and that every field left out has a zero value.
void construct_struct(checker& c, u32 node, u32 type, u32 run);
// The field of the struct or union that the init at the position gives: by
// its name, else the field at that position; 0 when none.
u32 init_field(checker& c, u32 decl, u32 init, u32 position);
// Infers every init's value, so that its own problems are noted when the
// literal's type failed.
void check_inits(checker& c, u32 run);
// An array literal: a fixed array of the elements' shared type, or of the
// expected array or span; 0 when nothing gives the element type.
u32 array(checker& c, u32 node, u32 expected);
// A lambda: its function type, 0 when a parameter has no type or it is
// refused where a C function is expected.
u32 lambda(checker& c, u32 node, u32 expected);

}  // namespace analyzer
