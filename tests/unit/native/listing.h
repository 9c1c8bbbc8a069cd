// An expected listing of code, compared instruction by instruction with
// what objdump reads, with labels for the places the code jumps to.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../objdump_oracle.h"

namespace native_listing {

inline std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
  return buf;
}

// An expected listing: instruction texts in order, labels naming the line
// that follows them, and "{label}" in a text standing for that line's
// address.
struct listing {
  std::vector<std::string> lines;
  std::map<std::string, size_t> labels;

  listing& operator()(std::string text) {
    lines.push_back(std::move(text));
    return *this;
  }
  listing& label(const std::string& name) {
    labels[name] = lines.size();
    return *this;
  }
  listing& at(const std::string& name, std::string text) { return label(name)(std::move(text)); }

  // Compares the code [from, to) with the listing; gives the labels'
  // positions.
  std::map<std::string, uint64_t> check(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to) const {
    std::map<std::string, uint64_t> places;
    const std::string objdump = objdump_oracle::find_objdump();
    if (objdump.empty()) {
      ADD_FAILURE() << "objdump is not installed";
      return places;
    }
    std::vector<std::pair<uint64_t, std::string>> seen;
    for (auto& [address, text] : objdump_oracle::disassemble(objdump, bytes))
      if (address >= from && address < to) seen.emplace_back(address, text);
    EXPECT_EQ(seen.size(), lines.size());
    if (seen.size() != lines.size()) return places;
    for (auto& [name, line] : labels) places[name] = line < seen.size() ? seen[line].first : to;
    for (size_t i = 0; i < lines.size(); i++) {
      std::string meant = lines[i];
      for (size_t open; (open = meant.find('{')) != std::string::npos;) {
        const size_t close = meant.find('}', open);
        meant.replace(open, close - open + 1, hex(places.at(meant.substr(open + 1, close - open - 1))));
      }
      EXPECT_EQ(seen[i].second, meant) << "at " << hex(seen[i].first);
    }
    return places;
  }
};

}  // namespace native_listing
