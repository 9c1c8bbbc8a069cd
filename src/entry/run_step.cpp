/*
 * Runs a lowered program on the machine, turning the way it halted into an exit code, and lists
 * lowered functions as text.
 */
#include "entry/run_step.h"

#include "compiler/bytecode.h"
#include "compiler/intermediate/code.h"
#include "entry/reporting.h"
#include "machine/machine.h"

namespace entry {

int64_t run_program(compiler::lowerer& l, std::span<const std::string_view> given, bool checks, bool interpret) {
  machine::interpreting options;
  options.checks = checks;
  options.interpret = interpret;
  machine::interpreter m = machine::interpreter::new_(l, options);
  machine::halt h = m.run(given);
  // Any other halt skips the leak report. Leaks are told on the error output and leave the exit
  // code unchanged.
  if (checks && (h == machine::halt::none || h == machine::halt::exited)) {
    std::string leaks;
    m.report_leaks(leaks);
    if (!leaks.empty()) tell(leaks);
  }
  int64_t code = 0;
  if (h == machine::halt::exited) {
    code = m.status;
  } else if (h != machine::halt::none) {
    std::string text;
    m.report(h, text);
    tell(text);
    code = 1;
  }
  m.close();
  return code;
}

std::string lowered_listing(compiler::lowerer& l, std::string_view only, bool ir, bool bytecode) {
  // Must come before the loop, which reads `compiled()` of each function it lists.
  if (bytecode) l.assemble_all();
  std::string out;
  for (const compiler::function& f : l.program.functions) {
    if (!f.lowered) continue;
    // An empty `only` selects every lowered function; otherwise the whole name must match.
    if (!only.empty() && f.name != only) continue;
    out += "function ";
    out += f.name;
    out += ":\n";
    if (ir) out += f.body.print();
    if (bytecode) out += machine::print(f.compiled());
  }
  return out;
}

}  // namespace entry
