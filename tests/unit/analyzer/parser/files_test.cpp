#include <gtest/gtest.h>

#include "analyzer/builtin.h"
#include "tree.h"

using namespace analyzer;
using analyzer::testing::parsed;

namespace {

// The built-in module is a whole module of the toolchain's own kind: doc
// comments, attributes, unions, bases with type arguments, bases across lines
// and a `where` bound.
const std::string module_text(builtin_text());

TEST(whole_files, a_module_of_types_parses_without_notes) {
  parsed p(module_text);
  EXPECT_EQ(p.messages(), "");
  EXPECT_TRUE(well_numbered(p.store, p.root));
  ASSERT_EQ(p.store.run_length(p.store.node_lefts[p.root]), 9u);
  EXPECT_EQ(p.tree(p.decl(0)), "(module_decl module (path core []) _)");
  EXPECT_EQ(p.tree(p.decl(1)), "(struct_decl nothing [] _ [] [] #pub [])");
  EXPECT_EQ(p.tree(p.decl(3), false).substr(0, 38), "(union_decl [(attribute (type_name [])");
  EXPECT_EQ(p.token_text(p.store.start_of(p.decl(3))), "@");
  EXPECT_EQ(p.tree(p.decl(8)),
            "(struct_decl range [] _ [(type_param T [(type_name ordinal [])])] "
            "[(type_name sized_iterator [(segment sized_iterator [(type_name T [])])]) "
            "(type_name backward_iterator [(segment backward_iterator [(type_name T [])])])] #pub "
            "[(field start [] _ (type_name T []) _ #pub|mut) (field end [] _ (type_name T []) _ #pub|mut) "
            "(field _last [] _ (type_name bool []) _ #mut)])");
}

}  // namespace
