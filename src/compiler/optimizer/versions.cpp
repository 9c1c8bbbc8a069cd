// Processor versions: once every planned function is optimized, a function
// whose code asks about the processor, or calls a small function that has
// a version, gets a version of its own. It starts from the body as it was
// before optimizing, every `cpu` answering that all features are present,
// calls to versioned functions calling their versions; then it runs the
// whole schedule again, so that the answers fold and the versions of small
// callees are copied in.
#include "compiler/optimizer/versions.h"

#include "compiler/lowerer.h"

namespace compiler {

using intermediate::op;

namespace intermediate {

bool code::asks_processor() const {
  for (size_t i = 1; i < insts.size(); ++i) {
    const op kind = insts[i].kind;
    if (kind == op::cpu || kind == op::ones || kind == op::clz || kind == op::ctz) return true;
  }
  return false;
}

void code::duplicate(code& out) const {
  out = *this;
  // The copy works its order and dominators out again when asked.
  out.kept_order.clear();
  out.kept_number.clear();
  out.kept_idom.clear();
  out.forget_order();
}

}  // namespace intermediate

bool lowerer::versions_made() const {
  return options.level != optimizer::level_none && !options.evaluating && checker.backend() == "native";
}

bool lowerer::calls_small_version(uint32_t function) {
  const intermediate::code& body = program.functions[function].body;
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  for (size_t i = 1; i < body.insts.size(); ++i) {
    const intermediate::inst& call = body.insts[i];
    if (call.kind != op::call || call.aux >= n || program.functions[call.aux].version == 0) continue;
    const uint32_t version = program.functions[call.aux].version - 1;
    const optimizer::inline_facts facts = inline_facts(version);
    if (facts.fits && (facts.cost <= inline_limit() || program.functions[version].inline_)) return true;
  }
  return false;
}

void lowerer::make_version(uint32_t function, intermediate::scratch_vector<uint32_t>& ranks, uint32_t rank,
                           const optimizer::pass_table& table) {
  if (!versions_made()) return;
  {
    const compiler::function& f = program.functions[function];
    if (f.body.wide || f.unfinished) return;
  }
  if (!program.functions[function].body.asks_processor() && !calls_small_version(function)) return;

  const uint32_t version = static_cast<uint32_t>(program.functions.size());
  compiler::function made;
  {
    compiler::function& f = program.functions[function];
    if (f.unoptimized && f.unoptimized->insts.size() > 1) {
      made.body = std::move(*f.unoptimized);
      f.unoptimized.reset();
    } else {
      f.body.duplicate(made.body);
    }
    made.name = f.name;
    made.decl = f.decl;
    made.instance = f.instance;
    made.node = f.node;
    made.outer = f.outer;
    made.table = f.table;
    made.file = f.file;
    made.offset = f.offset;
    made.signature = f.signature;
    made.closure = f.closure;
    made.callback = f.callback;
    made.inline_ = f.inline_;
    // The version takes the function values its base takes, so that they
    // stay reached and go with it when it is copied into a caller.
    made.named = f.named;
  }
  made.lowered = true;
  made.finished = true;

  intermediate::code& body = made.body;
  body.wide = true;
  const uint32_t n = static_cast<uint32_t>(program.functions.size());
  for (size_t i = 1; i < body.insts.size(); ++i) {
    intermediate::inst& in = body.insts[i];
    if (in.kind == op::cpu) {
      in.imm = optimizer::all_features;
    } else if (in.kind == op::call && in.aux == function) {
      in.aux = version;  // the version calls itself
    } else if (in.kind == op::call && in.aux < n && program.functions[in.aux].version != 0) {
      in.aux = program.functions[in.aux].version - 1;
    }
  }

  program.functions.push_back(std::move(made));
  program.functions[function].version = version + 1;
  ranks.resize(version, 0xFFFFFFFFu);
  ranks.push_back(rank);

  std::vector<std::string> found;
  optimize_function(version, ranks, rank, found, table);
  program.functions[version].optimized = true;
  problems.insert(problems.end(), found.begin(), found.end());
}

}  // namespace compiler
