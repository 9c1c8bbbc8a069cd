#include "server/program.h"

#include "analyzer/lexer.h"
#include "analyzer/parser/parser.h"
#include "server/pipes.h"

namespace lsp {

namespace {

// How many `else when` links of one chain are searched for `main`.
constexpr int when_chain = 64;

// Walks a run of declarations for `main`; true when a module declaration
// stops the walk. `when` blocks nest no deeper than the parser lets them.
bool main_within(const analyzer::syntax& syn, std::span<const uint32_t> run, uint32_t main_name, bool& found) {
  using analyzer::nk;
  for (uint32_t node : run) {
    nk kind = syn.node_kinds[node];
    if (kind == nk::module_decl || kind == nk::extern_module) return true;
    if (kind == nk::function) {
      if (syn.name_at(syn.node_tokens[node]) == main_name && syn.record(node, analyzer::ri::function::receiver) == 0) found = true;
      continue;
    }
    if (kind != nk::when_block) continue;
    uint32_t block = syn.record(node, analyzer::ri::when_block::body);
    uint32_t rest = syn.record(node, analyzer::ri::when_block::else_);
    for (int step = 0; step < when_chain; ++step) {
      if (block != 0 && syn.node_kinds[block] == nk::block) {
        uint32_t inner = syn.node_lefts[block];
        if (inner != 0 && main_within(syn, syn.run_view(inner), main_name, found)) return true;
      }
      if (rest == 0) break;
      if (syn.node_kinds[rest] == nk::when_block) {
        block = syn.record(rest, analyzer::ri::when_block::body);
        rest = syn.record(rest, analyzer::ri::when_block::else_);
      } else {
        block = rest;
        rest = 0;
      }
    }
  }
  return false;
}

}  // namespace

bool declares_main(const analyzer::syntax& syn, uint32_t root, uint32_t main_name) {
  bool found = false;
  uint32_t run = root == 0 ? 0 : syn.node_lefts[root];
  if (run != 0) main_within(syn, syn.run_view(run), main_name, found);
  return found;
}

std::string library_text(const gathering& g, std::string_view path, uint64_t cut) {
  for (const document& d : *g.documents)
    if (d.path == path) return d.text;
  std::string text;
  if (!read_text(path, text)) return {};
  if (cut != 0 && cut < text.size()) text.resize(static_cast<size_t>(cut));
  return text;
}

void target_checker(analyzer::checker& c, std::string_view os, bool native) {
  c.target.os = c.nms->intern(os);
  if (native) c.target.backend = c.nms->intern("native");
}

void program::add(std::string_view path, std::string_view text) {
  const uint32_t file = count();
  paths.emplace_back(path);
  texts.emplace_back(text);
  parse_notes.emplace_back();
  sources.push_back(analyzer::source::from(paths.back(), text));
  syntaxes.push_back(analyzer::syntax::new_());
  const uint32_t main_name = names.intern("main");
  analyzer::syntax& syn = syntaxes.back();
  std::vector<analyzer::note>& notes = parse_notes.back();
  analyzer::lexer lex = analyzer::lexer::new_(sources.back(), names, file, notes);
  lex.tokenize_all(syn);
  analyzer::parser p = analyzer::parser::new_(syn, names, file, notes);
  roots.push_back(p.parse());
  mains.push_back(declares_main(syn, roots.back(), main_name));
}

void program::parse(const std::vector<gathered>& list, bool strict_, bool native_, std::string_view os,
                    const gathering& g) {
  strict = strict_;
  native = native_;
  system = std::string(os);
  given = list.size();
  if (!g.core.empty()) finder.whole("core", g.core);
  if (!g.system.empty()) finder.add_library("system", g.system);
  if (!g.runtime.empty()) finder.add_library("runtime", g.runtime);
  for (const std::string& spec : *g.libraries) {
    size_t equals = spec.find('=');
    if (equals == std::string::npos) continue;
    std::string_view name = std::string_view(spec).substr(0, equals);
    // The first library of a name counts.
    if (!finder.library_of(name)) finder.add_library(name, library_folder(spec));
  }
  finder.read_for(system, "x86_64", native ? "native" : "vm");
  for (const gathered& item : list) {
    finder.mark(item.path);
    add(item.path, item.text);
  }
  uint32_t done = 0;
  while (done < count()) {
    analyzer::file_list wanted;
    if (done == 0 && native) finder.want("runtime", wanted);
    const uint32_t n = count();
    for (; done < n; ++done) finder.refer(syntaxes[done], names, wanted);
    for (const std::string& path : wanted) add(path, library_text(g, path, finder.cut_of(path)));
  }
}

uint32_t program::choose(std::string_view touched, std::string_view entry_path) const {
  auto named = [&](std::string_view path) {
    uint32_t chosen = no_file;
    for (uint32_t i = 0; i < count(); ++i)
      if (mains[i] && paths[i] == path && usable(i)) chosen = i;
    return chosen;
  };
  if (uint32_t chosen = named(touched); chosen != no_file) return chosen;
  if (uint32_t chosen = named(entry_path); chosen != no_file) return chosen;
  uint32_t lowest = no_file;
  for (uint32_t i = 0; i < count(); ++i)
    if (mains[i] && usable(i) && (lowest == no_file || paths[i] < paths[lowest])) lowest = i;
  return lowest;
}

void program::begin(analyzer::checker& c, uint32_t chosen) {
  entry = chosen;
  target_checker(c, system, native);
  c.shelves = finder.held();
  units.clear();
  files.clear();
  for (uint32_t i = 0; i < count(); ++i) {
    if ((mains[i] && i != entry) || !usable(i)) {
      units.push_back(no_file);
      continue;
    }
    units.push_back(c.add(sources[i], syntaxes[i], roots[i], i < given));
    files.push_back(i);
  }
}

void program::give_whole(analyzer::checker& c) const {
  target_checker(c, system, native);
  for (uint32_t file : files) c.add(sources[file], syntaxes[file], roots[file], file < given);
}

bool program::reparse(uint32_t file, std::string_view text, analyzer::text_change& change) {
  analyzer::source fresh_source = analyzer::source::from(paths[file], text);
  if (fresh_source.too_large) return false;
  analyzer::syntax fresh = analyzer::syntax::new_();
  std::vector<analyzer::note> fresh_notes;
  analyzer::lexer lex = analyzer::lexer::new_(fresh_source, names, file, fresh_notes);
  lex.tokenize_all(fresh);
  roots[file] = syntaxes[file].reparse(roots[file], sources[file].text, fresh, fresh_source.text, parse_notes[file],
                                       fresh_notes, names, file, change);
  // The checker holds the source's address: the slot takes the new one.
  sources[file] = std::move(fresh_source);
  texts[file] = std::string(text);
  return true;
}

void program::recheck(analyzer::checker& c) {
  ++whole_checks;
  check_notes.clear();
  c = analyzer::checker::new_(names, check_notes);
  begin(c, entry);
  analyzer::check(c);
}

}  // namespace lsp
