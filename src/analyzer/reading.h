// Reading in waves: the files of one wave are lexed and parsed on threads
// that the reading starts itself, each with a name interner of its own whose
// names are merged into the program's interner strictly in file order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analyzer/listing.h"
#include "analyzer/names.h"
#include "analyzer/note.h"
#include "analyzer/source.h"
#include "analyzer/syntax.h"

namespace analyzer {

// Where the reading's time went, summed over its threads, for measuring it.
struct reading_times {
  std::atomic<uint64_t> cpu_ns{0};        // processor time of the reading threads, the calling one too
  std::atomic<uint64_t> merge_ns{0};      // the name merge held its lock
  std::atomic<uint64_t> rename_ns{0};     // merged trees were renamed
  std::atomic<uint64_t> wait_ns{0};       // threads waited for the merge to catch up
  std::atomic<uint64_t> names_merged{0};  // names that went through the merge
};

// What the reading tells its caller. Both callbacks may be called from any
// reading thread, in any order between files.
struct listener {
  std::function<void(note&)> noted;    // a note was made
  std::function<void(uint32_t)> read;  // a file is lexed, parsed and its names merged
  reading_times* times = nullptr;      // filled when given
};

// Lexer and parser notes admitted per file, each.
inline constexpr uint32_t reading_note_limit = 100;

// The number of threads a wave starts besides the calling thread: none for
// fewer than 2 files or a thread count below 2, else the smaller of one fewer
// than the files and one fewer than the thread count.
uint32_t extra_threads(uint32_t files, uint32_t threads);

// Makes the sources `start` to `end` - 1 from the paths (the built-in module
// from the text held in the tool, every other path from its file cut to its
// cut, which `cuts` holds from index 0 for file `start`), on the worker crew.
// A source views its path in the list; `sources` must already hold `end`
// entries.
void load_texts(std::vector<source>& sources, const file_list& paths, std::span<const uint64_t> cuts,
                uint32_t start, uint32_t end, uint32_t threads);

// Where a wave's texts come from when its reading threads load them: the
// paths and cuts, as `load_texts` takes them.
struct texts_from {
  const file_list& paths;
  std::span<const uint64_t> cuts;
};

// Lexes and parses the files `start` to `end` - 1, whose syntax trees are
// made and empty. Their sources are loaded already or, given `load`, each
// is loaded by the thread that reads it (`sources` must then already hold
// `end` entries). Roots are lengthened to `end`.
void read_files(std::vector<source>& sources, std::vector<syntax>& trees, std::vector<uint32_t>& roots,
                names& program, uint32_t threads, listener& heard, uint32_t start, uint32_t end,
                const texts_from* load = nullptr);

// Parses a lexed tree; its notes go to the listener. Answers the root node.
uint32_t parse_heard(syntax& tree, const names& interner, uint32_t file, listener& heard);

}  // namespace analyzer
