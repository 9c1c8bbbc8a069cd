// The one description of a build's debug facts: types from the lowered
// layouts (named by the checker's text of their types), functions,
// variables sorted by how their places are given, and inline sites with
// the runs of code found from the line rows.
#include "native/native/description.h"

#include <algorithm>

#include "compiler/lowerer.h"
#include "native/native/driver.h"

namespace native {

namespace {

using compiler::lk;

// A field whose layout has this value has no payload at all.
constexpr uint32_t no_layout = 0xFFFFFFFFu;
// A located_range has room for the places of three words, so no held variable is described with
// more than that.
constexpr uint32_t most_words = 3;

// Fills the description by appending to its flat arrays. A type, function or site does not own its
// parts: it keeps the index of the first one and a count. The parts of one owner must therefore be
// appended without those of another in between.
struct describing {
  const building& b;
  const compiler::program& p;
  description& d;

  // An index past the layouts reads as empty, so callers drop unknown layouts and layouts that
  // hold nothing with one test.
  lk kind_of(uint32_t layout) const { return layout < p.layouts.size() ? p.layouts[layout].kind : lk::empty; }

  // The checker's text of the type comes first, then the layout's own name, then "?", so the name
  // of a layout's type is not left empty. Zero means none for both type_id and name.
  std::string type_name(const compiler::layout& l) const {
    std::string text;
    if (l.type_id != 0) b.c.checker.describe_into(l.type_id, text, 0);
    if (text.empty() && l.name != 0) text = b.c.checker.name_text(l.name);
    return text.empty() ? std::string("?") : text;
  }

  // The slice starts where the array ends when the first member arrives, so all members of t must
  // be added before any other type's.
  void member(described_type& t, std::string_view name, uint32_t key, uint64_t offset) {
    if (t.member_count == 0) t.members = uint32_t(d.members.size());
    d.members.push_back({name, key, offset});
    t.member_count++;
  }

  void enumerator(described_type& t, std::string_view name, int64_t value) {
    if (t.enumerator_count == 0) t.enumerators = uint32_t(d.enumerators.size());
    d.enumerators.push_back({name, value});
    t.enumerator_count++;
  }

  // The fields of a record or variant that hold something, in order.
  void fields(described_type& t, const compiler::layout& l) {
    // The sum is taken in 64 bits, so a large first index plus count cannot wrap, and the second
    // bound ends the walk at the end of the table.
    for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++) {
      const compiler::slot_field& field = p.fields[k];
      // Skipped fields leave member_count below the layout's count, so a member's position in the
      // slice is not its field number.
      if (field.layout == no_layout || kind_of(field.layout) == lk::empty) continue;
      member(t, b.c.checker.name_text(field.name), field.layout, field.offset);
    }
  }

  // Other types are named by key and not visited, so a layout may refer to itself or to a later
  // one without recursion. The keys of the word and the address must be set before this runs,
  // since the two-word forms use them.
  described_type layout_type(uint32_t key) {
    const compiler::layout& l = p.layouts[key];
    described_type t;
    t.name = type_name(l);
    t.size = l.size;
    switch (l.kind) {
      case lk::signed_:
      case lk::unsigned_:
        t.signed_ = l.kind == lk::signed_;
        t.form = shape::integer;
        // An enumeration's rows are its members; a plain integer has none.
        if (l.count != 0) {
          t.form = shape::enumeration;
          t.named = true;
          // For an enumeration the rows reuse the field table: the offset of a row is the value of
          // the member, read back as signed.
          for (uint64_t k = l.fields; k < uint64_t(l.fields) + l.count && k < p.fields.size(); k++)
            enumerator(t, b.c.checker.name_text(p.fields[k].name), int64_t(p.fields[k].offset));
        }
        break;
      case lk::floating: t.form = shape::real; break;
      case lk::boolean: t.form = shape::boolean; break;
      case lk::reference:
      case lk::pointer:
        t.form = l.kind == lk::reference ? shape::reference : shape::pointer;
        t.size = 8;
        // An element is stored as the layout's index plus one, with 0 for none: element 5 refers
        // to layout 4. A pointer to something empty gets no target, which the type writer turns
        // into a plain address.
        if (l.element != 0 && kind_of(l.element - 1) != lk::empty) t.target = l.element - 1;
        break;
      case lk::fixed:
        // Leaving before the form is set keeps the default form for an array whose element is
        // unknown, so no later reader follows a bad target.
        if (l.element == 0 || l.element - 1 >= p.layouts.size()) break;
        t.form = shape::array;
        t.target = l.element - 1;
        t.count = l.count;
        break;
      case lk::trait_reference:
        t.form = shape::structure;
        member(t, "address", d.address_key, 0);
        member(t, "vtable", d.word_key, 8);
        break;
      case lk::function:
        t.form = shape::structure;
        member(t, "function", d.word_key, 0);
        member(t, "environment", d.address_key, 8);
        break;
      case lk::record:
        t.form = shape::structure;
        t.named = l.name != 0;
        fields(t, l);
        break;
      case lk::variant:
        t.named = l.name != 0;
        // With a niche there is no separate tag word to show, so the variant is described as a
        // plain structure of its payloads.
        if (l.niche != 0) {
          // The cases overlap: the tag lies in a niche of a payload.
          t.form = shape::structure;
          fields(t, l);
          break;
        }
        t.form = shape::tagged;
        // The value of a case is its position: three cases get 0, 1 and 2. Cases without a payload
        // are listed here too, though the call after this loop gives them no member.
        for (uint32_t k = 0; k < l.count && uint64_t(l.fields) + k < p.fields.size(); k++)
          enumerator(t, b.c.checker.name_text(p.fields[l.fields + k].name), k);
        fields(t, l);
        break;
      default: break;
    }
    return t;
  }

  void types() {
    const uint32_t count = uint32_t(p.layouts.size());
    // The keys of layouts are their indexes, and three made-up types follow them. With 10 layouts
    // the word is 10, the address 11 and the widened float 12, so the three entries appended last
    // must stay in this order.
    d.word_key = count;
    d.address_key = count + 1;
    d.widened_key = count + 2;
    d.types.reserve(uint64_t(count) + 3);
    for (uint32_t key = 0; key < count; key++) d.types.push_back(layout_type(key));
    d.types.push_back({.form = shape::word, .name = "u64", .size = 8});
    d.types.push_back({.form = shape::address, .name = "", .size = 8});
    d.types.push_back({.form = shape::widened, .name = "f32", .size = 8});
  }

  source_place place_of(uint32_t f, uint64_t at) const {
    uint32_t unit = 0;
    const analyzer::place where = b.source_of(f, at, unit);
    return {unit, where.line, where.column};
  }

  void variables(uint32_t f, described_function& out) {
    const debugging& g = b.debug;
    // Set before the early return, so a function without variable data still has a valid, empty
    // slice.
    out.variables = uint32_t(d.variables.size());
    if (uint64_t(f) + 1 >= g.variable_first.size()) return;
    const uint32_t total = uint32_t(g.ranges.size());
    for (uint32_t k = g.variable_first[f]; k < g.variable_first[f + 1] && k < g.variables.size(); k++) {
      const placed_variable& v = g.variables[k];
      if (kind_of(v.layout) == lk::empty) continue;
      described_variable e;
      // A held variable needs at least one range to have a place. A frame variable that is a
      // parameter or belongs to an inline site is framed whatever its code range; any other needs
      // a range that is not empty. Variables that live nowhere are still kept, with their name and
      // type.
      if (v.held) {
        e.place = v.count != 0 ? lives::listed : lives::nowhere;
      } else if (v.param || v.site != 0) {
        e.place = lives::framed;
      } else if (v.to > v.from) {
        e.place = lives::scoped;
      } else {
        e.place = lives::nowhere;
      }
      const compiler::layout& l = p.layouts[v.layout];
      e.name = b.c.checker.name_text(v.name);
      e.declared = place_of(f, v.at);
      e.layout = v.layout;
      e.type = v.layout;
      e.param = v.param;
      e.boxed = v.boxed;
      e.site = v.site;
      e.offset = v.offset;
      e.from = v.from;
      e.to = v.to;
      if (e.place == lives::listed) {
        // Here type and layout part: a held 32-bit float not computed in single precision sits in
        // its register as a 64-bit value, so a reader must take it as the widened type. Boxed and
        // narrow ones keep their own layout.
        if (!v.boxed && !v.narrow && l.kind == lk::floating && l.size == 4) e.type = d.widened_key;
        e.words = std::min(most_words, v.boxed ? 1 : compiler::word_count(l));
        // Both ends are clamped to the range table. With 10 ranges in all, a variable with first 8
        // and count 5 gets 8 and 2; one with first 12 gets 10 and 0.
        e.ranges = std::min(v.ranges, total);
        e.count = uint32_t(std::min<uint64_t>(uint64_t(v.ranges) + v.count, total) - e.ranges);
      }
      d.variables.push_back(e);
      out.variable_count++;
    }
  }

  // The sites a row of site s belongs to, innermost first. A parent has a
  // lower number than its site; a link that does not ends the chain, so
  // that no site is met twice.
  void chain(const std::vector<compiler::intermediate::inline_site>& list, uint32_t s,
             std::vector<uint32_t>& out) const {
    // Sites are numbered from 1, and 0 is the function's own code. If site 3 lies in 2 and 2 in
    // the function itself, the result for 3 is 3, 2; for 0 it is empty.
    out.clear();
    while (s != 0 && s <= list.size()) {
      out.push_back(s);
      const uint32_t parent = list[s - 1].parent;
      if (parent >= s) break;
      s = parent;
    }
  }

  // The runs of every site of function f, from its rows.
  void runs(uint32_t f, const described_function& fn) {
    // Sweeps the rows once, keeping the set of sites that are open. The function's sites must
    // already be in d.sites, because their run slices are filled in at the end.
    const std::vector<compiler::intermediate::inline_site>& list = p.functions[f].body.sites;
    std::vector<std::vector<code_run>> found(list.size() + 1);
    const uint32_t first = f < b.row_first.size() ? b.row_first[f] : 0;
    // Without an entry for the next function there is no known end, so the function counts as
    // having no rows and its sites get no runs.
    const uint32_t last =
        uint64_t(f) + 1 < b.row_first.size() ? uint32_t(std::min<uint64_t>(b.row_first[f + 1], b.rows.size())) : first;
    std::vector<uint32_t> open, now;
    auto close = [&](uint32_t s, uint64_t end, uint32_t row) {
      code_run& run = found[s].back();
      run.to = end;
      run.end_row = row;
      // Rows may share an offset, and a site that opens and closes at the same one covers no code.
      if (run.to <= run.from) found[s].pop_back();
    };
    // For rows at 0 in the function itself, 4 in site 1, 10 in site 2 nested in 1, and 16 in the
    // function again, site 1 gets [4,16) and site 2 gets [10,16). An outer site stays open while
    // its inner one runs because the chain of a row names both.
    for (uint32_t r = first; r < last; r++) {
      chain(list, b.rows[r].site, now);
      const uint64_t offset = b.rows[r].offset;
      for (uint32_t s : open)
        if (std::find(now.begin(), now.end(), s) == now.end()) close(s, offset, r);
      for (uint32_t s : now)
        if (std::find(open.begin(), open.end(), s) == open.end()) found[s].push_back({offset, offset, r, r});
      std::swap(open, now);
    }
    // Sites still open after the last row run to the end of the function's code.
    for (uint32_t s : open) close(s, fn.length, last);
    for (uint32_t s = 1; s <= list.size(); s++) {
      described_site& site = d.sites[fn.sites + s - 1];
      site.runs = uint32_t(d.runs.size());
      site.run_count = uint32_t(found[s].size());
      d.runs.insert(d.runs.end(), found[s].begin(), found[s].end());
    }
  }

  static bool integer_words(lk kind) {
    return kind == lk::signed_ || kind == lk::unsigned_ || kind == lk::boolean || kind == lk::reference ||
           kind == lk::pointer;
  }

  // Its signature: the parameters' and the result's layouts, and whether
  // the system's convention and C's agree on where they go.
  void signature(const compiler::function& fn, described_function& out) {
    out.params = uint32_t(d.parameters.size());
    if (fn.signature >= p.signatures.size()) return;
    const compiler::signature& s = p.signatures[fn.signature];
    bool words = true;
    for (uint32_t layout : s.params) {
      // An unknown layout is left out of the list, so param_count can be lower than in the
      // signature.
      if (layout >= p.layouts.size()) continue;
      d.parameters.push_back(layout);
      out.param_count++;
      words = words && integer_words(p.layouts[layout].kind);
    }
    const lk result = kind_of(s.result);
    if (s.result < p.layouts.size() && result != lk::empty) out.result = s.result;
    const bool given = result == lk::empty || integer_words(result) || result == lk::trait_reference ||
                       result == lk::function;
    // Two integer or pointer parameters with no result pass; a float or record parameter, a third
    // parameter or a closure does not. The result may also be a two-word trait reference or
    // function value, which is not accepted as a parameter.
    out.c_like = words && out.param_count <= 2 && given && !fn.closure;
  }

  void globals() {
    for (const placed_global& g : b.debug.globals) {
      if (kind_of(g.layout) == lk::empty) continue;
      const compiler::layout& l = p.layouts[g.layout];
      // The upper half of the position is the source unit plus one, the lower half the place
      // within it: 3 << 32 | 120 is place 120 of unit 2.
      const uint32_t unit = uint32_t(g.at >> 32) - 1;
      const analyzer::place where = b.c.checker.line_column(unit, uint32_t(g.at));
      d.globals.push_back({.name = b.c.checker.name_text(g.name),
                           .declared = {unit, where.line, where.column},
                           .type = g.layout,
                           .address = b.globals + g.offset,
                           .size = l.size});
    }
  }

  // The types a debugger can name: those of everything described.
  void used() {
    // One flag per type lists each key once and in ascending order. Only the types named directly
    // are marked, not their members or targets.
    std::vector<bool> marked(d.types.size(), false);
    auto mark = [&](uint32_t key) {
      // The key of a missing result lies outside the table and is ignored here, so callers need
      // not test for it.
      if (key < marked.size()) marked[key] = true;
    };
    for (const described_variable& v : d.variables) {
      mark(v.layout);
      mark(v.type);
    }
    for (const described_function& fn : d.functions) {
      if (!fn.code) continue;
      mark(fn.result);
      for (uint32_t k = fn.params; k < fn.params + fn.param_count; k++) mark(d.parameters[k]);
    }
    // An inlined function may have no code of its own and was then skipped above, yet its
    // signature is still described.
    for (uint32_t f : d.inlined) {
      mark(d.functions[f].result);
      for (uint32_t k = d.functions[f].params; k < d.functions[f].params + d.functions[f].param_count; k++)
        mark(d.parameters[k]);
    }
    for (const described_global& g : d.globals) mark(g.type);
    for (uint32_t key = 0; key < marked.size(); key++)
      if (marked[key]) d.used.push_back(key);
  }

  void functions() {
    const uint32_t n = uint32_t(p.functions.size());
    // Sized up front, so an index here is the program's function number and the reference taken in
    // the loop stays valid.
    d.functions.resize(n);
    std::vector<bool> seen(n, false);
    for (uint32_t f = 0; f < n; f++) {
      const compiler::function& fn = p.functions[f];
      described_function& out = d.functions[f];
      out.name = fn.name;
      out.declared = place_of(f, 0);
      signature(fn, out);
      // A function can have a start and still be empty; it then counts as placed, but not as
      // having code.
      const bool placed = f < b.starts.size() && f < b.ends.size() && b.starts[f] != b.missing;
      out.code = placed && b.ends[f] > b.starts[f];
      if (out.code) {
        out.start = b.starts[f];
        out.length = b.ends[f] - b.starts[f];
      }
      if (placed)
        for (const compiler::intermediate::inline_site& s : fn.body.sites)
          if (s.function < n && !seen[s.function]) {
            // Each callee is listed once, in the order first met, and only from functions that
            // were placed.
            seen[s.function] = true;
            d.inlined.push_back(s.function);
          }
      variables(f, out);
      // The sites go in before the runs are computed, since runs() writes into these entries by
      // the index set here.
      out.sites = uint32_t(d.sites.size());
      out.site_count = uint32_t(fn.body.sites.size());
      for (const compiler::intermediate::inline_site& s : fn.body.sites)
        d.sites.push_back({.callee = s.function, .parent = s.parent, .call = place_of(f, s.at)});
      if (out.code) runs(f, out);
    }
  }
};

void put_number(std::string& out, uint64_t v) { out += std::to_string(v); }

}  // namespace

// Climbs from site s to the one directly inside l, or gives s itself when it is l; 0 when l is not
// above s. With 3 in 2, 2 in 1 and 1 in the function, under 1 site 3 gives 2, and under 0 it gives
// 1.
uint32_t description::under(uint32_t f, uint32_t s, uint32_t l) const {
  const described_function& fn = functions[f];
  while (s != 0 && s <= fn.site_count) {
    const uint32_t parent = sites[fn.sites + s - 1].parent;
    if (s == l || parent == l) return s;
    // A parent must have a lower number than its site, so a bad link ends the climb instead of
    // looping.
    if (parent >= s) return 0;
    s = parent;
  }
  return 0;
}

description describe(const building& b) {
  description d;
  describing w{b, b.c.program, d};
  // Types come first because variables use the widened key, and the used types come last because
  // they are gathered from the finished functions, variables and globals.
  w.types();
  w.functions();
  w.globals();
  w.used();
  return d;
}

// Writes the description as text, in table order, so equal descriptions give equal text. Types,
// functions and sites are referred to by number.
std::string listing(const description& d) {
  std::string out;
  for (uint32_t key = 0; key < d.types.size(); key++) {
    const described_type& t = d.types[key];
    out += "type ";
    put_number(out, key);
    out += ' ';
    out += label(t.form);
    if (t.signed_) out += " signed";
    if (t.named) out += " named";
    out += " \"" + t.name + "\" size ";
    put_number(out, t.size);
    if (t.target != no_key) {
      out += " of ";
      put_number(out, t.target);
    }
    if (t.form == shape::array) {
      out += " count ";
      put_number(out, t.count);
    }
    out += '\n';
    for (uint32_t k = t.enumerators; k < t.enumerators + t.enumerator_count; k++)
      out += "  = " + std::string(d.enumerators[k].name) + " " + std::to_string(d.enumerators[k].value) + "\n";
    for (uint32_t k = t.members; k < t.members + t.member_count; k++) {
      out += "  . " + std::string(d.members[k].name) + " ";
      put_number(out, d.members[k].type);
      out += " at ";
      put_number(out, d.members[k].offset);
      out += '\n';
    }
  }
  auto place = [&](const source_place& s) {
    return std::to_string(s.file) + ":" + std::to_string(s.line) + ":" + std::to_string(s.column);
  };
  // Indexed by the value of the place, so the order must match the enumerators of lives.
  static constexpr std::string_view lives_names[] = {"listed", "framed", "scoped", "nowhere"};
  for (uint32_t f = 0; f < d.functions.size(); f++) {
    const described_function& fn = d.functions[f];
    out += "function " + std::to_string(f) + " \"" + std::string(fn.name) + "\" at " + place(fn.declared);
    if (fn.code) out += " code " + std::to_string(fn.start) + "+" + std::to_string(fn.length);
    out += " (";
    for (uint32_t k = fn.params; k < fn.params + fn.param_count; k++)
      out += (k == fn.params ? "" : " ") + std::to_string(d.parameters[k]);
    out += ")";
    if (fn.result != no_key) out += " " + std::to_string(fn.result);
    if (fn.c_like) out += " c";
    out += '\n';
    for (uint32_t k = fn.variables; k < fn.variables + fn.variable_count; k++) {
      const described_variable& v = d.variables[k];
      out += "  " + std::string(v.param ? "param " : "var ") + std::string(v.name) + " at " + place(v.declared) +
             " type " + std::to_string(v.type) + " " + std::string(lives_names[static_cast<uint8_t>(v.place)]);
      if (v.boxed) out += " boxed";
      if (v.site != 0) out += " site " + std::to_string(v.site);
      // Prints just the facts that hold for the kind of place: ranges for a listed variable, an
      // offset for a framed one, and a code range as well for a scoped one.
      if (v.place == lives::listed) {
        out += " words " + std::to_string(v.words) + " ranges " + std::to_string(v.ranges) + "+" +
               std::to_string(v.count);
      } else if (v.place != lives::nowhere) {
        out += " offset " + std::to_string(v.offset);
        if (v.place == lives::scoped) out += " over " + std::to_string(v.from) + ".." + std::to_string(v.to);
      }
      out += '\n';
    }
    for (uint32_t n = 1; n <= fn.site_count; n++) {
      const described_site& s = d.site(f, n);
      out += "  site " + std::to_string(n) + " of " + std::to_string(s.callee) + " in " + std::to_string(s.parent) +
             " at " + place(s.call);
      for (uint32_t k = s.runs; k < s.runs + s.run_count; k++)
        out += " [" + std::to_string(d.runs[k].from) + "," + std::to_string(d.runs[k].to) + ")";
      out += '\n';
    }
  }
  for (const described_global& g : d.globals)
    out += "global " + std::string(g.name) + " at " + place(g.declared) + " type " + std::to_string(g.type) + " " +
           std::to_string(g.address) + "+" + std::to_string(g.size) + "\n";
  if (!d.used.empty()) {
    out += "used";
    for (uint32_t key : d.used) out += " " + std::to_string(key);
    out += '\n';
  }
  if (!d.inlined.empty()) {
    out += "inlined";
    for (uint32_t f : d.inlined) out += " " + std::to_string(f);
    out += '\n';
  }
  return out;
}

}  // namespace native
