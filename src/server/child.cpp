#include "server/child.h"

#include "analyzer/checker/incremental.h"
#include "analyzer/source.h"
#include "platform/platform.h"
#include "server/answers.h"
#include "server/paths.h"
#include "server/pipes.h"
#include "server/protocol.h"

namespace lsp {

namespace {

void write_placeholder(const job& j, std::vector<gathered>& list) {
  for (gathered& item : list) {
    if (item.path != j.path) continue;
    std::string& text = item.text;
    size_t offset = locate(text, j.line, j.character);
    if (offset > text.size()) offset = text.size();
    size_t start = offset;
    while (start > 0 && analyzer::is_word_byte(static_cast<uint8_t>(text[start - 1]))) --start;
    if (start == offset && offset > 0 && text[offset - 1] == '.' && !(offset >= 2 && text[offset - 2] == '.'))
      text.insert(offset, placeholder);
    return;
  }
}

void answer_jobs(server& s, program& p, analyzer::checker& c, int answers) {
  for (;;) {
    job j;
    if (!get_job(0, j, s.documents)) return;
    std::string text;
    uint64_t status = base_answer(s, p, c, j, text);
    if (!put_size(answers, status) || !put_text(answers, text) || status != 0) return;
  }
}

}  // namespace

std::vector<gathered> gather_for(const server& s, const job& j) {
  std::vector<gathered> list = gather_all(gathering_of(s));
  if (j.task == task::complete) write_placeholder(j, list);
  return list;
}

bool sync(program& p, analyzer::checker& c, const std::vector<gathered>& list, const job& j, const gathering& g) {
  if (list.size() != p.given) return false;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].path != p.paths[i]) return false;
  const uint32_t main_name = p.names.intern("main");
  // Set once the checker could not take a change in place; the program is
  // then checked from scratch once every file is up to date.
  bool stale = false;
  for (uint32_t i = 0; i < p.count(); ++i) {
    std::string text = i < p.given ? list[i].text : library_text(g, p.paths[i], p.finder.cut_of(p.paths[i]));
    if (text == p.texts[i]) continue;
    const bool was_broken = p.broken(i);
    analyzer::text_change change;
    if (!p.reparse(i, text, change)) return false;
    analyzer::file_list wanted;
    p.finder.refer(p.syntaxes[i], p.names, wanted, p.roots[i]);
    // An import of a module no file of the program belongs to needs files
    // the program never read.
    if (!wanted.empty()) return false;
    if (declares_main(p.syntaxes[i], p.roots[i], main_name) != p.mains[i]) return false;
    if (p.strict && p.broken(i) != was_broken) return false;
    if (!stale && p.units[i] != no_file) stale = !analyzer::update(c, p.units[i], p.sources[i], p.roots[i], change);
  }
  if (p.choose(j.touched, j.entry) != p.entry) return false;
  if (stale) p.recheck(c);
  return true;
}

uint64_t base_answer(server& s, program& p, analyzer::checker& c, const job& j, std::string& text) {
  std::vector<gathered> list = gather_for(s, j);
  if (!sync(p, c, list, j, gathering_of(s))) return 2;
  answer(workplace{p, c, s.documents}, j, text);
  return 0;
}

int base_main(server& s, int answers) {
  gathering g = gathering_of(s);
  std::vector<gathered> list = gather_all(g);
  program p;
  p.parse(list, false, s.options.native, s.options.system, g);
  analyzer::checker c = analyzer::checker::new_(p.names, p.check_notes);
  p.begin(c, p.choose(s.touched, s.entry));
  analyzer::check(c);
  p.kept = true;
  answer_jobs(s, p, c, answers);
  return 0;
}

void work_alone(server& s, const job& j, int answers) {
  gathering g = gathering_of(s);
  std::vector<gathered> list = gather_for(s, j);
  program p;
  p.parse(list, j.strict, s.options.native, s.options.system, g);
  analyzer::checker c = analyzer::checker::new_(p.names, p.check_notes);
  p.begin(c, p.choose(j.touched, j.entry));
  // A check job's answer makes a checker of its own.
  if (j.task != task::check) analyzer::check(c);
  std::string text;
  answer(workplace{p, c, s.documents}, j, text);
  // A short answer is told to the server by the pipe's end and the exit code.
  put_all(answers, text);
}

int serve_process(bool base) {
  // Standard output carries answers only: whatever else writes to it goes
  // to the null device.
  int answers = platform::duplicate_descriptor(1);
  if (answers < 0)
    answers = 1;
  else
    platform::write_to_null(1);
  uint64_t stamp = 0;
  if (!get_size(0, stamp, 0)) return 1;
  if (stamp != protocol_stamp) {
    platform::write_all(2, "quorel: lsp: a process of the language server is only started by the server of the same build\n");
    return 2;
  }
  server s = make_server(server_options{});
  if (!s.get_state(0)) return 1;
  if (base) return base_main(s, answers);
  job j;
  if (!get_job(0, j, s.documents)) return 1;
  work_alone(s, j, answers);
  return 0;
}

}  // namespace lsp
