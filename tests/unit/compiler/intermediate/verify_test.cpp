/*
 * Builds small functions by hand in a ci::code and compares the whole list of texts from verify()
 * with the expected one, so wording, number and order all count; an empty list means well formed.
 * Helpers append instructions, then the tests write straight into the tables of instructions,
 * blocks and edges to break a rule. The texts quote instruction and value numbers, given in order
 * of making, so a line added in mid-test shifts them.
 */
#include <gtest/gtest.h>

#include <array>

#include "compiler/intermediate/builder.h"

namespace ci = compiler::intermediate;
using ci::op;
using ci::vt;
using texts = std::vector<std::string>;

namespace {

// Returns the index of the instruction in c.insts, not the number of its result; value() turns the
// one into the other.
uint32_t add(ci::code& c, uint32_t b, op kind, std::initializer_list<uint32_t> operands,
             std::initializer_list<vt> results = {}, uint32_t aux = 0, uint64_t imm = 0) {
  std::vector<uint32_t> o(operands);
  std::vector<vt> r(results);
  return c.append(b, kind, o, r, aux, imm, 0);
}
// Value numbers start at 1, as 0 stands for no value: the first call in a fresh function gives v1.
uint32_t value(ci::code& c, uint32_t b, op kind, std::initializer_list<uint32_t> operands, vt result = vt::word,
               uint32_t aux = 0, uint64_t imm = 0) {
  return c.insts[add(c, b, kind, operands, {result}, aux, imm)].result;
}
// The instruction must exist first, since add_edge takes its index. Tests reach the edge again
// through aux.
uint32_t jump(ci::code& c, uint32_t from, uint32_t to) {
  uint32_t i = add(c, from, op::jump, {});
  c.insts[i].aux = c.add_edge(i, to);
  return i;
}

TEST(Verifier, FinishedFunctionIsWellFormed) {
  ci::builder b;
  b.ret({});
  b.finish();
  EXPECT_EQ(b.code.verify(), texts{});
}

TEST(Verifier, BlockEndsAndPlaces) {
  ci::code c;
  uint32_t b1 = c.add_block(), b2 = c.add_block();
  jump(c, 0, b1);
  value(c, b1, op::iconst, {});  // no terminator after it
  jump(c, b1, b2);               // b2 stays empty
  // b1's jump gets moved so that it says it is in b2 and the list goes on.
  uint32_t r = add(c, b1, op::ret, {});
  // The ret, instruction 4, stays linked in the list of b1 while its own record names b2.
  c.insts[r].block = b2;
  EXPECT_EQ(c.verify(), (texts{
                            "b1 goes on past `jump`, which ends it.",
                            "Instruction 4 is in b1 but says it is in b2.",
                            "b2 is not reached from the entry, but is not removed.",
                            "b2 is empty.",
                        }));
  c.insts[r].block = b1;
  // The first of b1 is the iconst, so its next is the jump, which becomes the last again; a next
  // of 0 then cuts the ret off. The jump now reaches b2, and only its emptiness is left to report.
  c.blocks[b1].last = c.insts[c.blocks[b1].first].next;
  c.insts[c.blocks[b1].last].next = 0;
  EXPECT_EQ(c.verify(), (texts{"b2 is empty."}));
  // A block left without a terminator.
  ci::code open;
  value(open, 0, op::iconst, {});
  EXPECT_EQ(open.verify(), (texts{"b0 does not end with what ends a block."}));
}

// Operands are v1 (word), v2 (real) and v3 (v128). The closing trap also ends the block, so no
// text about a missing end appears.
TEST(Verifier, OperandCountsAndKinds) {
  ci::code c;
  uint32_t w = value(c, 0, op::iconst, {});
  uint32_t r = value(c, 0, op::fconst, {}, vt::real);
  uint32_t v = value(c, 0, op::vzero, {}, vt::v128);
  value(c, 0, op::add, {w, w, w});
  value(c, 0, op::call_c, {});
  value(c, 0, op::select, {w, v, v}, vt::v128);
  value(c, 0, op::fadd, {w, r}, vt::real);
  // The access in aux decides what is stored: f64 wants a real as operand 1, and w is a word.
  add(c, 0, op::store, {w, w}, {}, uint32_t(ci::access::f64));
  value(c, 0, op::lanes, {});  // any number of operands
  add(c, 0, op::atomic, {w, w}, {}, 3);
  add(c, 0, op::trap, {r});
  EXPECT_EQ(c.verify(), (texts{
                            "b0: `add` takes 2 operands, but is given 3.",
                            "b0: `call_c` takes at least 1 operands, but is given 0.",
                            "b0: `select` gives no word or real.",
                            "b0: operand 0 of `fadd` is v1, of another type than it takes.",
                            "b0: operand 1 of `store` is v1, of another type than it takes.",
                            "b0: `atomic` takes 5 operands, but is given 2.",
                            "b0: operand 0 of `trap` is v2, of another type than it takes.",
                        }));
}

TEST(Verifier, ReturnFollowsTheResultsOfTheCode) {
  ci::code c;
  uint32_t w = value(c, 0, op::iconst, {});
  uint32_t r = value(c, 0, op::fconst, {}, vt::real);
  add(c, 0, op::ret, {r, w});
  c.results = {vt::real};
  c.returned = 1;
  EXPECT_EQ(c.verify(), texts{});
  // One result plus a returned of 1 made room for {r, w}; with 0 only the result is left, so two
  // operands are one too many.
  c.returned = 0;
  EXPECT_EQ(c.verify(), (texts{"b0: `ret` takes 1 operands, but is given 2."}));
}

TEST(Verifier, UsesAndDefinitions) {
  ci::code c;
  uint32_t b1 = c.add_block();
  uint32_t p = c.add_param(b1, vt::word);
  // Uses a value defined after it in the same block, and value 0.
  uint32_t early = add(c, 0, op::release, {0});
  uint32_t later = value(c, 0, op::iconst, {});
  c.operands[c.insts[early].args] = later;
  value(c, 0, op::neg, {0});
  value(c, 0, op::neg, {99});
  uint32_t j = jump(c, 0, b1);
  c.edges[c.insts[j].aux].args.append(later);  // fine: used at the block's end
  add(c, b1, op::ret, {});
  EXPECT_EQ(c.verify(), (texts{
                            "b0: `release` uses v2 before it is defined.",
                            "b0: `neg` uses value 0, which is none.",
                            "b0: `neg` uses value 99, which is none.",
                        }));
  (void)p;
}

TEST(Verifier, EdgesGiveTheirTargetsArguments) {
  ci::code c;
  uint32_t b1 = c.add_block(), b2 = c.add_block();
  c.add_param(b1, vt::word);
  c.add_param(b2, vt::word);
  uint32_t w = value(c, 0, op::iconst, {});
  uint32_t r = value(c, 0, op::fconst, {}, vt::real);
  uint32_t br = add(c, 0, op::branch, {w});
  uint32_t e = c.add_edge(br, b1);
  c.add_edge(br, b2);
  // The branch keeps only its first edge in aux; the second is the one made right after it, e + 1.
  // No edge may be added between the two.
  c.insts[br].aux = e;
  c.edges[e + 1].args.append(r);
  add(c, b1, op::ret, {});
  add(c, b2, op::ret, {});
  EXPECT_EQ(c.verify(), (texts{
                            "b0: an edge into b1 gives 0 arguments for 1 parameters.",
                            "b0: an edge gives parameter 0 of b2 a value of another type.",
                        }));
}

TEST(Verifier, RemovedUnreachedAndUndominated) {
  ci::code c;
  uint32_t b1 = c.add_block(), b2 = c.add_block(), b3 = c.add_block();
  jump(c, 0, b1);
  uint32_t in_b1 = value(c, b1, op::iconst, {});
  jump(c, b1, b2);
  value(c, b2, op::neg, {in_b1});
  add(c, b2, op::ret, {});
  // b3 is reached by nothing but not removed; it uses a value of b1.
  value(c, b3, op::neg, {in_b1});
  add(c, b3, op::ret, {});
  // Only the flag changes. The edges through b1 stay, so b2 still counts as reached, and the
  // removal is reported for b3 in place of the missing dominance.
  c.blocks[b1].gone = true;
  EXPECT_EQ(c.verify(), (texts{
                            "b2: `neg` uses v1, of b1, which is removed.",
                            "b3 is not reached from the entry, but is not removed.",
                            "b3: `neg` uses v1, of b1, which is removed.",
                        }));
  c.blocks[b1].gone = false;
  EXPECT_EQ(c.verify(), (texts{
                            "b3 is not reached from the entry, but is not removed.",
                            "b3: `neg` uses v1, defined in b1, which does not dominate it.",
                        }));
}

TEST(Verifier, DroppedParametersEntryEdgesAndKeptViews) {
  ci::code c;
  uint32_t b1 = c.add_block();
  uint32_t p = c.add_param(b1, vt::word);
  uint32_t j = jump(c, 0, b1);
  c.edges[c.insts[j].aux].args.append(value(c, 0, op::iconst, {}));
  // Put the iconst before the jump.
  c.blocks[0].first = 2;
  // Instruction 1 is the jump and 2 the iconst appended after it, so the list now runs 2, 1.
  c.insts[2].next = 1;
  c.insts[1].next = 0;
  c.blocks[0].last = 1;
  uint32_t back = jump(c, b1, b1);
  c.edges[c.insts[back].aux].args.append(p);
  EXPECT_EQ(c.verify(), texts{});
  c.keep_order();
  { ci::scratch_scope s; c.block_dominators(); }
  bool keep[1] = {false};
  // Dropping the parameter also takes its argument from both edges into b1, so the parameter added
  // next finds 0 arguments on each.
  c.drop_params(b1, keep);
  c.add_param(b1, vt::word);  // the origin of p still says position 0
  // Position 1 lies past the single parameter b1 has now, so p no longer matches any.
  c.origins[p].index = 1;
  uint32_t b2 = c.add_block();
  value(c, b2, op::neg, {p});
  jump(c, b2, 0);
  EXPECT_EQ(c.verify(), (texts{
                            "The dominators of the blocks kept are not theirs now.",
                            "The entry has edges into it.",
                            "b0: an edge into b1 gives 0 arguments for 1 parameters.",
                            "b1: an edge into b1 gives 0 arguments for 1 parameters.",
                            "b2 is not reached from the entry, but is not removed.",
                            "b2: `neg` uses v1, a parameter b1 no longer takes.",
                        }));
}

TEST(Verifier, KeptOrderChangedBehindItsBack) {
  ci::code c;
  uint32_t b1 = c.add_block();
  uint32_t j = jump(c, 0, b1);
  add(c, b1, op::ret, {});
  c.keep_order();
  EXPECT_EQ(c.verify(), texts{});
  uint32_t b2 = c.add_block();
  add(c, b2, op::ret, {});
  // Moves the edge by hand, in its target and in the predecessors of both blocks, so that the
  // graph agrees with itself and only the kept order is stale.
  c.edges[c.insts[j].aux].target = b2;
  c.blocks[b2].preds.append(c.insts[j].aux);
  c.blocks[b1].preds.clear();
  EXPECT_EQ(c.verify(), (texts{
                            "The order of the blocks kept is not theirs now.",
                            "b1 is not reached from the entry, but is not removed.",
                        }));
}

}  // namespace
