#include "analyzer/checker/named.h"

#include <string>
#include <vector>

namespace analyzer {

namespace {

constexpr u32 pattern_bit = 0x80000000u;

void arity_note(checker& c, u32 decl, u32 node, u32 expected, u64 given, bool at_least) {
  std::string text = "`";
  text += c.decl_text(decl);
  text += at_least ? "` takes at least " : "` takes ";
  text += std::to_string(expected);
  text += " type arguments, but is given ";
  text += std::to_string(given);
  text += '.';
  c.report(node, ec::generic, text);
}

const char* const pack_for_plain =
    "A pack is passed on with `...` only for a pack parameter, as `Ts` of `box<Ts...>`.";

// The number of parameters a shape word binds.
u32 bound_by(u32 w) {
  if ((w & pattern_bit) == 0) return 1;
  if ((w & 0xC0000000u) == 0xC0000000u) return 2;
  return ((w & 0x7FFFFFFFu) >> 2) + (w & 1);
}

// Binds written arguments to the parameters: the enclosing declarations'
// parameters first, then one per shape word. Empty with `ok` false when the
// arguments do not fit.
std::vector<u32> bind_written(checker& c, u32 decl, std::span<const u32> written, u32 node, u32 n, bool& ok) {
  ok = false;
  std::vector<u32> out;
  std::vector<u32> shape = c.shape_of(decl);
  u32 names = 0;
  for (u32 w : shape) names += bound_by(w);
  u32 outer = names <= n ? n - names : 0;
  u32 expected = outer + static_cast<u32>(shape.size());
  bool ends_in_pack = !shape.empty() && shape.back() == 1;
  u32 j = 0;
  for (; j < outer && j < written.size(); ++j) out.push_back(written[j]);
  for (u32 w : shape) {
    if (w == 1) {
      u32 p = gather_pack(c, written, j, node);
      if (p == 0) return {};
      out.push_back(p);
      j = static_cast<u32>(written.size());
      continue;
    }
    if (j >= written.size()) break;
    if (w & pattern_bit) {
      // Array and function patterns are taken apart by the checks of
      // signatures, which this build does not hold yet.
      c.unsupported();
      return {};
    }
    if (c.types.kind_of(written[j]) == ty::pack) {
      c.report(node, ec::generic, pack_for_plain);
      return {};
    }
    out.push_back(written[j]);
    ++j;
  }
  if (j != written.size() || out.size() != n) {
    arity_note(c, decl, node, ends_in_pack ? expected - 1 : expected, written.size(), ends_in_pack);
    return {};
  }
  ok = true;
  return out;
}

}  // namespace

u32 gather_pack(checker& c, std::span<const u32> args, u32 from, u32 node) {
  std::vector<u32> items;
  for (size_t i = from; i < args.size(); ++i) {
    u32 a = args[i];
    if (c.types.is_open_pack(a)) {
      if (i == from && i + 1 == args.size()) return a;
      if (node != 0)
        c.report(node, ec::generic,
                 "A pack whose types are not known yet is passed on alone, as the whole of what a pack "
                 "parameter is given.");
      return 0;
    }
    if (c.types.kind_of(a) == ty::pack) {
      auto parts = c.types.parts_view(a);
      items.insert(items.end(), parts.begin(), parts.end());
    } else {
      items.push_back(a);
    }
  }
  return c.types.pack(items);
}

u32 named_of(checker& c, u32 decl, std::span<const u32> args, u32 node, bool per_param) {
  u8 kind = c.decls.kind(decl);
  if (kind == dk::builtin || kind == dk::type_param) {
    if (!args.empty()) c.report(node, ec::generic, "The type takes no type arguments.");
    return c.decls.types[decl];
  }
  if (kind == dk::assoc_type) return c.decls.types[decl];
  c.depend(decl);
  for (u32 a : args)
    if (a == 0) return 0;
  auto params = c.decls.list_view(c.decls.params[decl]);
  u32 n = static_cast<u32>(params.size());
  std::vector<u32> out;
  if (per_param) {
    if (args.size() != n) {
      arity_note(c, decl, node, n, args.size(), false);
      return 0;
    }
    out.assign(args.begin(), args.end());
  } else {
    bool ok = false;
    out = bind_written(c, decl, args, node, n, ok);
    if (!ok) return 0;
  }
  for (u32 i = 0; i < n; ++i) {
    bool is_pack = c.types.kind_of(out[i]) == ty::pack;
    bool packed = c.decls.has(params[i], df::packed);
    if (is_pack && !packed) {
      c.report(node, ec::generic, pack_for_plain);
      return 0;
    }
    if (packed && !is_pack) {
      c.report(node, ec::generic, "A pack parameter is given types, or a pack passed on as `Ts...`.");
      return 0;
    }
  }
  return c.types.named(decl, out);
}

}  // namespace analyzer
