// Changing whole a collection that a loop walks in place: which places a
// loop records, and which changes in its body denote the same place.
#include <gtest/gtest.h>

#include <string>

#include "analyzer/checker/checker.h"
#include "fixture.h"

namespace analyzer::checker_test {

namespace {

constexpr std::string_view shared =
    "union opt<T> { var some: T; var none: u8; } struct bag { var n: i32; } struct bag_iter { var left: i32; } "
    "def bag_iter::next(&mut this): opt<i32> { return opt { none = 0 }; } "
    "def bag::iter(&this): bag_iter { return bag_iter { left = this.n }; } "
    "def bag::grow(&mut this): void {} def bag::size(&this): i32 { return this.n; } "
    "def look(b: &bag): void {} def fill(b: &mut bag): void {}\n";

// The notes of one function over a bag `b`, an array of them, two indexes,
// a pointer to one and an iterator.
std::string notes_of(std::string_view body) {
  fixture::program p;
  p.file("a.quorel", std::string(shared) +
                         "def f(i: u64, j: u64, p: *mut bag, it: bag_iter): void { var b := bag { n = 1 }; "
                         "var bags: bag[2] = [bag { n = 1 }, bag { n = 2 }]; var other := b;\n" +
                         std::string(body) + "\n}\n");
  p.checked();
  std::string out;
  for (const note& n : p.notes) {
    out += n.warning ? "warning " : "";
    out += std::string(ec::label(n.code)) + " at `" + std::string(p.sources[0].text.substr(n.offset, n.length)) + "` " +
           std::to_string(p.sources[0].place_of(n.offset).column) + "\n";
  }
  return out;
}

struct row {
  std::string_view body;
  std::string_view notes;
};

}  // namespace

TEST(Walked, ChangesOfTheWalkedPlace) {
  const row rows[] = {
      {"for x in b { b = bag { n = 2 }; other = b; b.n = 3; }", "warning lifetime at `b` 14\n"},
      {"for x in b { b.grow(); fill(&mut b); val r := &mut b; look(&b); val s := b.size(); }",
       "warning lifetime at `b` 14\nwarning lifetime at `b` 34\nwarning lifetime at `b` 52\n"},
      // What `iter` is called on is walked; an iterator walks itself.
      {"for x in b.iter() { b = bag { n = 2 }; }", "warning lifetime at `b` 21\n"},
      {"for x in it { it = bag_iter { left = 0 }; }", ""},
      // Elements by a known index or the same name; a pointer's target.
      {"for x in bags[0] { bags[1] = b; bags[0] = b; }", "warning lifetime at `[` 37\n"},
      {"for x in bags[i] { bags[j] = b; bags[i] = b; bags = [b, b]; }", "warning lifetime at `[` 37\n"},
      {"for x in *p { *p = b; }", "warning lifetime at `*` 15\n"},
      // Loops end with their bodies.
      {"for x in b { } b = bag { n = 2 };", ""},
  };
  for (const row& r : rows) EXPECT_EQ(notes_of(r.body), r.notes) << r.body;
}

}  // namespace analyzer::checker_test
