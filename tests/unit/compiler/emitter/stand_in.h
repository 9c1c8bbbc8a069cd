// Results the checker does not record yet (it leaves `for` and `match`
// unchecked), written into its result table as it writes them elsewhere,
// so that the lowering of those forms is tested on the results it reads.
#pragma once

#include <vector>

#include "fixture.h"

namespace compiler::emitter_test {

struct stand_in {
  lowered& p;
  analyzer::checker& c;

  explicit stand_in(lowered& l) : p(l), c(*l.c) { l.lw->checker.use_table(l.lw->checker.file_table(0)); }

  void typed(uint32_t node, uint32_t type) { c.set_type(node, type); }
  void known(uint32_t node, uint32_t type, uint64_t magnitude, bool negative = false) {
    c.set_type(node, type);
    c.set_value(node, constant{magnitude, negative, false});
  }
  void refers(uint32_t node, uint32_t ref) { c.set_ref(node, ref); }

  // The first name node of the text that the checker gave a type.
  uint32_t checked_name(std::string_view text) {
    for (uint32_t n : p.nodes(nk::name))
      if (p.lw->checker.text_of(n) == text && c.type_at(n) != 0) return n;
    ADD_FAILURE() << "no checked " << text;
    return 0;
  }
  // The assignments to the name, in node order.
  std::vector<uint32_t> assigns_to(std::string_view text) {
    std::vector<uint32_t> out;
    for (uint32_t a : p.nodes(nk::assign))
      if (p.lw->checker.text_of(p.lw->checker.left_of(a)) == text) out.push_back(a);
    return out;
  }
  // `for x in N { t = t + x; }` whose iterable is checked as `iterable` is
  // (0: left to the caller),
  // an `i64` loop variable, and whose body is checked as `twin`, a
  // checked `t = t + y` whose `y` the loop variable replaces.
  void summing_loop(uint32_t loop, uint32_t iterable, uint32_t twin, uint32_t body) {
    checked& q = p.lw->checker;
    uint32_t variable = q.record(loop, ri::for_stmt::item);
    if (iterable != 0) same(iterable, q.record(loop, ri::for_stmt::low));
    typed(variable, bt::int64);
    same(twin, body);
    refers(q.right_of(q.right_of(body)), ref_local | variable);
  }

  // Lowers a program whose one `for` is such a summing loop over the name,
  // checked as its first checked use, with the first two assignments to
  // `t` as the twin and the body.
  void lower_summing(std::string_view iterable) {
    ASSERT_EQ(p.notes(), "");
    std::vector<uint32_t> sums = assigns_to("t");
    summing_loop(p.nodes(nk::for_stmt).at(0), checked_name(iterable), sums.at(0), sums.at(1));
    p.lw->compile();
    EXPECT_EQ(p.problems(), "");
    p.verify_all();
  }

  // Copies the results of a checked subtree onto an unchecked one written
  // alike: both hold their nodes in one run of ids ending at the root.
  void same(uint32_t from, uint32_t to) {
    uint32_t low = lowest(from);
    for (uint32_t k = 0; low + k <= from; ++k) {
      uint32_t a = low + k, b = to - (from - low) + k;
      ASSERT_EQ(c.kind_of(a), c.kind_of(b)) << a << " and " << b;
      c.set_type(b, c.type_at(a));
      c.set_ref(b, c.ref_at(a));
      for (uint16_t bit = 1; bit != 0; bit = static_cast<uint16_t>(bit << 1))
        if (c.has_flag(a, bit)) c.set_flag(b, bit);
      if (c.converted(a) != c.type_at(a)) c.set_convert(b, c.converted(a));
      if (c.is_known(a)) c.set_value(b, c.value_at(a));
    }
  }

 private:
  uint32_t lowest(uint32_t root) {
    std::vector<uint32_t> work{root}, children;
    uint32_t low = root;
    while (!work.empty()) {
      uint32_t n = work.back();
      work.pop_back();
      low = std::min(low, n);
      children.clear();
      p.lw->checker.children(n, children);
      for (uint32_t ch : children)
        if (ch != 0) work.push_back(ch);
    }
    return low;
  }
};

}  // namespace compiler::emitter_test
