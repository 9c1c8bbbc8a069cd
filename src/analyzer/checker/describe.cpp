// Types and declarations written out as a program writes them (describe.h).
#include "analyzer/checker/describe.h"

#include "analyzer/checker/knowns/knowns.h"

namespace analyzer {

namespace {

// Turns type ids into readable text by walking the type table recursively and appending to a
// string the caller owns; nothing here clears that string. The entry points build a short-lived
// describer, whose `type` switches on the kind and calls itself for element, parameter and result
// types. Named types go through `named`, which writes any path first and then the arguments,
// either plainly or folded back into the patterns they were declared with. A depth count travels
// through the calls and ends the recursion.
constexpr u32 deepest = 16;
constexpr u32 module_chain = 64;
// The owner walk accepts depths 0 through 8, so its array needs one slot more than this.
constexpr u32 owner_depth = 8;

// Holds references to the checker and the output, so it must not outlive either; the callers below
// use it as a temporary.
struct describer {
  const checker& c;
  std::string& out;
  name_style style;

  const type_table& t() const { return c.types; }

  void type(u32 id, u32 depth) {
    // Depth 16 is still written and 17 gives "...", which also ends the walk for a type that
    // reaches itself.
    if (depth > deepest) {
      out += "...";
      return;
    }
    switch (t().kind_of(id)) {
      case ty::error: out += '?'; return;
      case ty::void_type: out += "void"; return;
      case ty::null_type: out += "null"; return;
      case ty::boolean: out += "bool"; return;
      case ty::signed_: {
        u32 bits = t().first_of(id);
        out += bits == 64 ? "int" : bits == 32 ? "i32" : bits == 16 ? "i16" : "i8";
        return;
      }
      case ty::unsigned_: {
        u32 bits = t().first_of(id);
        out += bits == 64 ? "uint" : bits == 32 ? "u32" : bits == 16 ? "u16" : "u8";
        return;
      }
      case ty::floating: out += t().first_of(id) == 64 ? "float" : "f32"; return;
      case ty::untyped_int: out += "integer constant"; return;
      case ty::untyped_uint: out += "unsigned integer constant"; return;
      case ty::untyped_char: out += "character constant"; return;
      case ty::untyped_float:
      case ty::untyped_float32: out += "float constant"; return;
      case ty::untyped_bool: out += "bool"; return;
      case ty::untyped_text: out += "text"; return;
      case ty::empty: out += "empty array element"; return;
      case ty::reference:
      case ty::pointer:
        out += t().kind_of(id) == ty::reference ? '&' : '*';
        if (t().second_of(id) != 0) out += "mut ";
        type(t().first_of(id), depth + 1);
        return;
      case ty::fixed:
        type(t().first_of(id), depth + 1);
        out += '[';
        // The length is a part when it is itself a type, else a plain number in the second word: a
        // 64-bit signed element with second word 4 gives `int[4]`.
        if (t().part_count(id) != 0) type(t().part_at(id, 0), depth + 1);
        else out += std::to_string(t().second_of(id));
        out += ']';
        return;
      case ty::function: {
        out += "def(";
        parts(id, depth);
        u32 n = t().part_count(id);
        // An open pack in last place already writes its own "...", so it is not added twice.
        // Testing `n == 0` first keeps `n - 1` from wrapping.
        if (t().second_of(id) != 0 && (n == 0 || !t().is_open_pack(t().part_at(id, n - 1)))) out += "...";
        out += "): ";
        type(t().first_of(id), depth + 1);
        return;
      }
      case ty::named: named(id, depth); return;
      case ty::param: out += c.decl_text(t().first_of(id)); return;
      case ty::pack:
        if (t().is_open_pack(id)) {
          out += c.decl_text(t().first_of(id));
          out += "...";
          return;
        }
        out += '(';
        parts(id, depth);
        if (t().second_of(id) != 0) out += "...";
        out += ')';
        return;
      case ty::value: describe_known(c, t().second_of(id), out, depth + 1); return;
      case ty::matched:
        out += "match const ";
        if (t().part_count(id) != 0) type(t().part_at(id, 0), depth + 1);
        return;
      default: out += '?'; return;
    }
  }

  void parts(u32 id, u32 depth) {
    auto list = t().parts_view(id);
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      type(list[i], depth + 1);
    }
  }

  void named(u32 id, u32 depth) {
    u32 d = t().first_of(id);
    // The order matters, as each step only appends: module path, owners, then the name, as in
    // `m::Outer::Inner`. `qualified` brings in the owners even when `owned` is false.
    if (style.qualified) module_path_into(c, c.decls.modules[d], out);
    if (style.owned || style.qualified) owner_names_into(c, d, out, 0);
    out += c.decl_text(d);
    if (t().part_count(id) == 0) return;
    out += '<';
    // A declaration with a recorded shape has pattern parameters to fold back; 0 means its
    // arguments can be listed as they stand.
    if (c.generics.shapes.get_or(d, 0) != 0) written(id, d, depth + 1);
    else args(id, depth + 1);
    out += '>';
  }

  // One argument: a closed pack's element types one by one, anything else
  // as itself.
  void arg(u32 a, u32 depth, bool& separated) {
    // The elements stay at the pack's own depth. An empty pack writes nothing and leaves
    // `separated` alone, so `int`, an empty pack and `bool` give `int, bool` with no stray comma.
    if (t().is_known_pack(a)) {
      for (u32 e : t().parts_view(a)) {
        if (separated) out += ", ";
        separated = true;
        type(e, depth);
      }
      return;
    }
    if (separated) out += ", ";
    separated = true;
    type(a, depth);
  }

  void args(u32 id, u32 depth) {
    bool separated = false;
    for (u32 a : t().parts_view(id)) arg(a, depth, separated);
  }

  // Shape words: 0 a plain parameter, 1 a pack; bit 31 a pattern, with bit
  // 30 an array pattern, else a function pattern whose bits 2 to 30 count
  // its parameter names, bit 1 saying the last is a pack and bit 0 that a
  // result is named.
  static bool is_pattern(u32 w) { return (w & 0x80000000u) != 0; }
  static bool is_array(u32 w) { return (w & 0xC0000000u) == 0xC0000000u; }
  // How many of the type's parts one shape word accounts for. For 0x8000000F the count is 3 and
  // the result bit is set, so it takes 4 parts.
  static u32 bound_by(u32 w) {
    if (!is_pattern(w)) return 1;
    if (is_array(w)) return 2;
    return ((w & 0x7FFFFFFFu) >> 2) + (w & 1);
  }

  // The type a signature's `params` pack and `result` were both asked of,
  // 0 when they were not asked of one type.
  u32 signature_given(u32 pack, u32 result) const {
    if (!t().is_open_pack(pack) || t().kind_of(result) != ty::param) return 0;
    u32 base = 0;
    bool found = false;
    for (const stand_in& s : c.generics.stand_ins)
      if (s.param == t().first_of(pack) && c.decls.names[s.asked] == word::params) {
        base = s.base;
        found = true;
      }
    if (!found) return 0;
    for (const stand_in& s : c.generics.stand_ins)
      if (s.param == t().first_of(result) && s.base == base && c.decls.names[s.asked] == word::result) return base;
    return 0;
  }

  // The arguments as they were written, folding what a pattern parameter
  // took apart back into one argument.
  void written(u32 id, u32 d, u32 depth) {
    std::vector<u32> words = shape_of(c, d);
    auto ps = t().parts_view(id);
    u32 pc = static_cast<u32>(ps.size());
    u32 names = 0;
    for (u32 w : words) names += bound_by(w);
    // Parts in front of those the words account for are written first, unfolded: 5 parts with
    // words binding 3 leave 2. When the words ask for more than there are, this stays 0 instead of
    // wrapping.
    u32 outer = names > pc ? 0 : pc - names;
    bool separated = false;
    u32 j = 0;
    for (; j < outer; ++j) arg(ps[j], depth, separated);
    for (u32 w : words) {
      if (j >= pc) break;
      if (!is_pattern(w)) {
        arg(ps[j++], depth, separated);
        continue;
      }
      // A pattern is one argument however many parts it uses, so it takes a single separator here.
      if (separated) out += ", ";
      separated = true;
      if (is_array(w)) {
        type(ps[j], depth);
        out += '[';
        if (j + 1 < pc) type(ps[j + 1], depth);
        out += ']';
        j += 2;
        continue;
      }
      u32 n = (w & 0x7FFFFFFFu) >> 2;
      bool packed = (w & 2) != 0;
      bool result = (w & 1) != 0;
      // A signature that a pattern took apart is written as itself.
      if (n == 1 && packed && result && j + 1 < pc) {
        // A word such as 0x80000007 takes two parts, a pack and a result. When both came from one
        // type, that type is written and both parts are skipped; 0 falls through to the
        // spelled-out form.
        if (u32 base = signature_given(ps[j], ps[j + 1])) {
          type(base, depth);
          j += 2;
          continue;
        }
      }
      out += "def(";
      for (u32 k = 0; k < n && j < pc; ++k, ++j) {
        if (k) out += ", ";
        u32 p = ps[j];
        if (packed && k + 1 == n && t().is_known_pack(p)) {
          auto es = t().parts_view(p);
          for (size_t e = 0; e < es.size(); ++e) {
            if (e) out += ", ";
            type(es[e], depth);
          }
          if (t().second_of(p) != 0) out += "...";
        } else {
          type(p, depth);
        }
      }
      out += "): ";
      if (result && j < pc) type(ps[j++], depth);
    }
  }
};

}  // namespace

// Taking the depth from the caller lets text nested in other text keep counting towards the same
// limit.
void describe_type_into(const checker& c, u32 type, std::string& out, u32 depth, name_style style) {
  describer{c, out, style}.type(type, depth);
}

std::string describe_type(const checker& c, u32 type, name_style style) {
  std::string out;
  describe_type_into(c, type, out, 0, style);
  return out;
}

void describe_parts_into(const checker& c, u32 type, std::string& out, u32 depth, name_style style) {
  describer{c, out, style}.parts(type, depth);
}

// The walk goes from the inner module outwards, so the chain is stored and then read backwards.
// Module 0 ends it, and past the cap the outermost names are the ones dropped.
void module_path_into(const checker& c, u32 module, std::string& out) {
  u32 chain[module_chain];
  u32 n = 0;
  for (u32 m = module; m != 0 && n < module_chain; m = c.modules.parents[m]) chain[n++] = m;
  while (n > 0) {
    out += c.nms->text(c.modules.names[chain[--n]]);
    out += "::";
  }
}

void owner_names_into(const checker& c, u32 decl, std::string& out, u32 depth) {
  // The owners are gathered first and written outermost first, so the walk
  // is a loop bounded by the depth.
  u32 chain[owner_depth + 1];
  u32 n = 0;
  // Depth rises with each owner stored, so starting from 0 at most nine fit, exactly the array's
  // size; a start above the limit writes nothing.
  for (u32 d = decl; depth <= owner_depth; ++depth) {
    u32 o = c.decls.owners[d];
    // The walk ends at a declaration without an owner, at one whose kind does not nest, or below a
    // builtin owner, which is not written.
    if (o == 0 || !dk::nests(c.decls.kind(d)) || c.decls.kind(o) == dk::builtin) break;
    chain[n++] = o;
    d = o;
  }
  while (n > 0) {
    out += c.decl_text(chain[--n]);
    out += "::";
  }
}

std::string_view decl_word(const checker& c, u32 decl) {
  u8 k = c.decls.kind(decl);
  // Constants share the variable kind and differ only by a flag, so they are told apart before the
  // word is looked up by kind.
  if (k == dk::variable && c.decls.has(decl, df::constant)) return "constant";
  return dk::word(k);
}

// The closing quote must come in `rest`: `x` with "` is unused" gives "`x` is unused".
std::string backquoted_then(std::string_view name, std::string_view rest) {
  std::string text = "`";
  text += name;
  text += rest;
  return text;
}

}  // namespace analyzer
