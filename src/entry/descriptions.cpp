/*
 * Lays out the whole command line as constant data, from the choices of single options up to the
 * program itself. Each field table ties members of an option record to their spelling and help, a
 * record wraps a table, and the list of commands points at the records. `enter` hands the finished
 * program to the argument parser, which fills one alternative of `commands`; job_of and serve_lsp
 * then give the options their effect. A change of an option's meaning there needs its help text
 * here changed too.
 */
#include "entry/descriptions.h"

namespace entry {

namespace {

// The field's name is its member's name.
#define OPTION(record, field, ...) args::option_field<&record::field>(#field, __VA_ARGS__)
// The trailing arguments are variadic because the preprocessor splits a braced description at its
// commas; __VA_ARGS__ puts the pieces together again, along with the choices that may follow.
#define ARGUMENT(record, field, ...) args::argument_field<&record::field>(#field, __VA_ARGS__)
#define GROUP(record, field, group) args::group_field<&record::field>(#field, group)

// Each row gives the enumerator's own word, its value as a byte, and then the spelling with its
// help.
constexpr args::enumerator platform_items[] = {
    {"linux", static_cast<uint8_t>(platform::linux), {"linux-x86_64", "Linux on x86-64."}},
    {"windows", static_cast<uint8_t>(platform::windows), {"windows-x86_64", "Windows on x86-64."}},
};

// The spellings agree with the enumerators' values, and job_of passes the value on as the job's
// level: `-O 1` is `local`, which is level 1.
constexpr args::enumerator optimization_items[] = {
    {"none", static_cast<uint8_t>(optimization::none),
     {"0", "Not at all but for copying `@inline` functions, keeping every named local in a cell of its own."}},
    {"local", static_cast<uint8_t>(optimization::local), {"1", "Within each function."}},
    {"inlined", static_cast<uint8_t>(optimization::inlined), {"2", "Inlining small functions too."}},
};

// Leaving the option out is a third case beside these two: the member is then an empty optional,
// and contracts_left_out follows whether the program's other checks are off.
constexpr args::enumerator contracting_items[] = {
    {"on", static_cast<uint8_t>(contracting::on),
     {"on", "Each is checked where it is, even where the program is not checked."}},
    {"off", static_cast<uint8_t>(contracting::off),
     {"off", "Each is left out, conditions and all, even where the program is checked."}},
};

}  // namespace

// These stand outside the unnamed namespace because the header declares them extern. Without that
// declaration in view, constexpr would give them internal linkage and other sources could not link
// to them.
constexpr args::enumeration platform_choices{platform_items};
constexpr args::enumeration optimization_choices{optimization_items};
constexpr args::enumeration contracting_choices{contracting_items};

namespace {

// The limit of 8 repeats the clamp in threads_of, so the two change together.
constexpr std::string_view threads_help =
    "How many threads compile the program at once, or 0 for one on each processor, up to 8.";
constexpr std::string_view inline_help = "Inlines functions of up to N instructions.";
constexpr std::string_view files_help = "The files of the program.";
// Shared by `run` and `build`; `check` words its own, as it runs nothing.
constexpr std::string_view run_contracts_help =
    "Whether the program's contracts are checked as it runs, or left out, rather than as the program is.";

// The member `libraries` is given the shorter name `lib` on the command line. It is a list, so
// repeated options add up, while `deps` holds a single path.
constexpr args::field reading_fields[] = {
    OPTION(reading_args, libraries,
           {.name = "lib",
            .value = "NAME=DIR",
            .help = "A library, the module of the name, as `json` or `std::yaml`, in the directory, as pomnard "
                    "gives a package; given again for each."}),
    OPTION(reading_args, deps,
           {.value = "FILE", .help = "Writes the path of each file the program read to the file, one to a line."}),
};

// Used by `run` and `build` only. `check` has optimize and inline_limit as members of its own,
// with its own entries below, so a change here has to be repeated there.
constexpr args::field optimizing_fields[] = {
    OPTION(optimizing, optimize, {.short_ = 'O', .value = "LEVEL", .help = "How much the code is optimized."},
           &optimization_choices),
    OPTION(optimizing, inline_limit, {.name = "inline", .value = "N", .help = inline_help}),
};

}  // namespace

// An option added to one of these records reaches every command that groups it: `check`, `run` and
// `build` for reading, `run` and `build` for optimizing.
constexpr args::record reading_record{reading_fields};
constexpr args::record optimizing_record{optimizing_fields};

namespace {

// Several of these options imply others in job_of: `ir`, `bytecode` and `checks_report` lower the
// program even without `lower`. For the checks, `checks_report` wins over `fast`, and `fast` over
// `target`. With a target alone the code is lowered unchecked, and adding `--checks` turns the
// checks back on.
constexpr args::field check_fields[] = {
    GROUP(check_args, reading, reading_record),
    OPTION(check_args, target,
           {.help = "Checks the files for an executable of the target, rather than the machine."},
           &platform_choices),
    OPTION(check_args, optimize,
           {.short_ = 'O', .value = "LEVEL", .help = "How much the code is optimized where it is lowered."},
           &optimization_choices),
    OPTION(check_args, inline_limit, {.name = "inline", .value = "N", .help = inline_help}),
    OPTION(check_args, verify,
           {.help = "Verifies the code of each function once it is lowered and after each pass."}),
    OPTION(check_args, lower,
           {.help = "Lowers the program, and says how much it made and what it could not lower."}),
    OPTION(check_args, ir, {.help = "Lowers the program, and prints the code of each function."}),
    OPTION(check_args, bytecode, {.help = "Lowers the program, and prints the machine's code of each function."}),
    OPTION(check_args, all, {.help = "Lowers every function, not only those `main` reaches."}),
    OPTION(check_args, only, {.value = "NAME", .help = "Prints only the code of the functions of the name."}),
    OPTION(check_args, contracts,
           {.value = "on|off",
            .help = "Whether the contracts the code lowered has are checked, or left out, rather than as the code "
                    "is."},
           &contracting_choices),
    OPTION(check_args, checks,
           {.help = "Lowers the code checked, as `run` and `build --checks` make it, where `--target` would not."}),
    OPTION(check_args, fast,
           {.help = "Lowers the code unchecked, as `run --fast` and `build` make it, where it would be checked."}),
    OPTION(check_args, checks_report,
           {.help = "Lowers the program checked and optimized, and lists the checks left in its own functions, by "
                    "line."}),
    OPTION(check_args, threads, {.short_ = 'j', .value = "N", .help = threads_help}),
    ARGUMENT(check_args, files, {.value = "FILE", .help = files_help}),
};

// A program run this way is checked unless `--fast` is given, the reverse of `build`. There is no
// target, since job_of takes the host's system. `--checks` and `--fast` can both be parsed; job_of
// marks that pair as opposed. `arguments` follows `files` and is the one entry in these tables
// that takes the rest of the words.
constexpr args::field run_fields[] = {
    GROUP(run_args, reading, reading_record),
    GROUP(run_args, optimizing, optimizing_record),
    OPTION(run_args, verify,
           {.help = "Verifies the code of each function once it is lowered and after each pass."}),
    OPTION(run_args, checks,
           {.help = "Also checks every read and write through a reference or pointer, stopping where the program "
                    "holds no memory, and its own integer arithmetic, stopping where it overflows, and reports the "
                    "blocks it never released as it ends."}),
    OPTION(run_args, fast,
           {.help = "Leaves out what a checked program checks, as indexes, as a build without `--checks` does."}),
    OPTION(run_args, interpret,
           {.help = "Interprets every function, compiling none to the processor's code as the machine does where "
                    "it runs on Windows or Linux."}),
    OPTION(run_args, contracts, {.value = "on|off", .help = run_contracts_help}, &contracting_choices),
    OPTION(run_args, threads, {.short_ = 'j', .value = "N", .help = threads_help}),
    ARGUMENT(run_args, files, {.value = "FILE", .help = files_help}),
    ARGUMENT(run_args, arguments, {.value = "ARGUMENT", .help = "What the program's `main` is given.", .rest = true}),
};

// Checks are off unless `--checks` is given, so there is no `--fast` here. `output` is the only
// option in these tables marked as required. The icon, title, version and window options are meant
// for Windows, but job_of copies them whatever the target is.
constexpr args::field build_fields[] = {
    GROUP(build_args, reading, reading_record),
    OPTION(build_args, target,
           {.help = "What the executable is for, rather than the system the rebuild runs on."}, &platform_choices),
    GROUP(build_args, optimizing, optimizing_record),
    OPTION(build_args, verify,
           {.help = "Verifies the code of each function, and replays where its values were placed."}),
    OPTION(build_args, debug,
           {.short_ = 'g',
            .help = "Also writes debugging information: beside a Linux executable, and into a Windows one."}),
    OPTION(build_args, checks,
           {.help = "Checks indexes, the field a union holds, and the rest, as `run` does, and the program's own "
                    "integer arithmetic, stopping where one fails."}),
    OPTION(build_args, contracts, {.value = "on|off", .help = run_contracts_help}, &contracting_choices),
    OPTION(build_args, output,
           {.short_ = 'o', .value = "OUTPUT", .help = "Where the executable is written.", .required = true}),
    OPTION(build_args, threads, {.short_ = 'j', .value = "N", .help = threads_help}),
    OPTION(build_args, icon,
           {.value = "FILE",
            .help = "A PNG or an icon file a Windows executable is shown by, as Explorer shows it; given again for "
                    "each size. A PNG wider or taller than 256 pixels is left out."}),
    OPTION(build_args, title,
           {.value = "TEXT",
            .help = "What a Windows executable's properties call it, as Task Manager does, rather than its file's "
                    "name."}),
    OPTION(build_args, semv,
           {.value = "VERSION", .help = "The version a Windows executable's properties give, as `1.2.0`."}),
    OPTION(build_args, windowed,
           {.help = "Builds a Windows executable that runs in windows of its own, with no console."}),
    ARGUMENT(build_args, files, {.value = "FILE", .help = files_help}),
};

// Lists the libraries itself rather than grouping reading_record, because lsp_args has no `deps`
// for that record to fill.
constexpr args::field lsp_fields[] = {
    OPTION(lsp_args, libraries,
           {.name = "lib",
            .value = "NAME=DIR",
            .help = "A library, the module of the name, as `json` or `std::yaml`, in the directory; given again for "
                    "each."}),
    OPTION(lsp_args, target,
           {.help = "Checks the workspace for an executable of the target, rather than the machine."},
           &platform_choices),
    OPTION(lsp_args, stdio, {.help = "Serves over the standard input and output, which is the only way it serves."}),
};

#undef OPTION
#undef ARGUMENT
#undef GROUP

}  // namespace

constexpr args::record check_record{check_fields};
constexpr args::record run_record{run_fields};
constexpr args::record build_record{build_fields};
constexpr args::record lsp_record{lsp_fields};

namespace {
// The rows stand in the order of the alternatives of `commands`. The assertion below compares only
// the counts, so it catches a command added on one side alone but not two rows swapped.
constexpr args::member members[] = {
    {"check", {.help = "Checks the files as one program, and lowers it where asked."}, &check_record},
    {"run", {.help = "Checks the files, then runs their `main` on the machine."}, &run_record},
    {"build", {.help = "Checks the files, then writes an executable of them."}, &build_record},
    {"lsp", {.help = "Serves the language server protocol over the standard input and output."}, &lsp_record},
};
static_assert(std::size(members) == std::variant_size_v<commands>);
}  // namespace

// The root of the tables: everything the parser knows of the commands is reached from here through
// `members`.
constexpr args::program program{
    "commands",
    {.name = "quorel", .help = "Checks, runs, and builds Quorel programs, and serves editors."},
    members,
};

}  // namespace entry
