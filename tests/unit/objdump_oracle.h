// The outside oracle for machine code written by the tool: objdump's
// disassembly of a run of bytes, as instruction start → its text.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace objdump_oracle {

// Walks PATH from left to right, or /usr/bin:/bin when it is unset, and returns the first
// executable objdump. An empty string means none was found.
inline std::string find_objdump() {
  auto path = platform::environment("PATH");
  std::string dirs = path ? *path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    std::string candidate = dirs.substr(from, to - from) + "/objdump";
    // An empty entry is skipped, as it would turn into "/objdump" in the root folder.
    if (to > from && access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

// The bytes as upper-case hex pairs separated by spaces.
inline std::string spaced_hex(std::span<const uint8_t> bytes, size_t from = 0) {
  std::string out;
  char buf[4];
  for (size_t i = from; i < bytes.size(); i++) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Turns each run of blanks and tabs into one space and drops those at both ends, so "mov
// (%rsp),%rax" becomes "mov (%rsp),%rax" and column padding does not matter in a comparison.
inline std::string collapse(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Disassembles the bytes; instruction start → its text.
inline std::map<uint64_t, std::string> disassemble(const std::string& objdump, const std::vector<uint8_t>& bytes) {
  std::map<uint64_t, std::string> out;
  // An array, not a pointer to a literal, because mkdtemp writes the folder's final name over the
  // X's.
  char pattern[] = "/tmp/quorel-amd64-XXXXXX";
  char* dir = mkdtemp(pattern);
  if (!dir) return out;
  std::string path = std::string(dir) + "/code.bin";
  if (!platform::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    return out;
  // A raw binary has no sections or symbols, so the machine is named here and addresses count from
  // 0: the map's keys are offsets into `bytes`.
  std::string command = objdump + " -D -b binary -m i386:x86-64 " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe) {
    std::string line;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, pipe)) {
      line = buf;
      if (!line.empty() && line.back() == '\n') line.pop_back();
      // "   1f:\t48 8b 04 24          \tmov    (%rsp),%rax"
      size_t colon = line.find(":\t");
      if (colon == std::string::npos) continue;
      std::string address = collapse(line.substr(0, colon));
      if (address.empty() || address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
      // Past the colon and its tab come the instruction's bytes; the next tab starts the text.
      size_t text_at = line.find('\t', colon + 2);
      if (text_at == std::string::npos) continue;  // a continuation line of bytes
      out[std::strtoull(address.c_str(), nullptr, 16)] = collapse(line.substr(text_at + 1));
    }
    // Waits for objdump to end before its input is removed.
    pclose(pipe);
  }
  platform::remove_file(path);
  // rmdir takes only an empty folder, so the file goes first.
  rmdir(dir);
  return out;
}

}  // namespace objdump_oracle
