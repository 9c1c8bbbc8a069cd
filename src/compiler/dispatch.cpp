// Calls through trait references: the slot order of each trait's methods,
// the vtable of each implementing type for each trait, the tables that turn
// one trait's vtables into another's, and where a method call goes.
#include "compiler/lowerer.h"

namespace compiler {

namespace {

// Depths 0 to 16 are collected and deeper ones ignored, which also ends the recursion for a trait
// that composes itself.
constexpr uint32_t composition_depth = 16;

}  // namespace

// The runs of all traits share `lists`: a count, then that many methods. With 5 words present, a
// trait of 3 methods gets run 5, its count at 5 and its methods at 6 to 8. The returned span
// points into that vector, so a later call that adds a run can invalidate it.
std::span<const uint32_t> lowerer::dispatch_of(uint32_t trait) {
  std::optional<uint32_t> found = dispatches.get(trait);
  if (!found) {
    std::vector<uint32_t> list;
    collect_dispatch(list, trait, 0);
    found = static_cast<uint32_t>(lists.size());
    lists.push_back(static_cast<uint32_t>(list.size()));
    lists.insert(lists.end(), list.begin(), list.end());
    dispatches.set(trait, *found);
  }
  uint32_t run = *found;
  return {lists.data() + run + 1, lists[run]};
}

// Composed traits come first, in order, then the trait's own members. A trait with `z` composed of
// one with `x` and one with `y` gets the slots x, y, z. A method reached along two paths keeps its
// first slot.
void lowerer::collect_dispatch(std::vector<uint32_t>& list, uint32_t trait, uint32_t depth) {
  if (depth > composition_depth || trait == 0) return;
  auto add = [&](uint32_t d) {
    for (uint32_t x : list)
      if (x == d) return;
    list.push_back(d);
  };
  for (uint32_t composed : checker.composed_of(trait))
    if (composed != 0) collect_dispatch(list, checker.type_first(composed), depth + 1);
  for (uint32_t child : checker.decl_children(trait)) {
    uint8_t kind = checker.decl_kind(child);
    if (kind == dk::function) {
      add(child);
    } else if (kind == dk::property) {
      // A property takes no slot itself; its accessors do.
      for (uint32_t accessor : checker.decl_children(child)) add(accessor);
    }
  }
}

// A method outside the list also gives 0, the same as the first slot, so callers must pass a
// method that the trait's dispatch list holds.
uint32_t lowerer::dispatch_index(uint32_t trait, uint32_t method) {
  std::span<const uint32_t> list = dispatch_of(trait);
  for (uint32_t i = 0; i < list.size(); ++i)
    if (list[i] == method) return i;
  return 0;
}

// Gives 0 for a method that is not a trait's. An accessor's owner is a property, so one more step
// reaches the trait.
uint32_t lowerer::trait_of_method(uint32_t method) {
  if (!checker.trait_asks(method)) return 0;
  uint32_t owner = checker.decl_owner(method);
  if (owner != 0 && checker.decl_kind(owner) == dk::property) owner = checker.decl_owner(owner);
  return owner;
}

// Each slot gets a function and the vtable its receiver should carry. The function is the type's
// own implementation, else a default body, else a built-in one; when none applies it stays no_id.
uint32_t lowerer::vtable_of(uint32_t type, uint32_t trait_type) {
  uint32_t chased = checker.unalias(type);
  uint64_t key = uint64_t(type) << 32 | trait_type;
  if (auto found = vtable_ids.find(key); found != vtable_ids.end()) return found->second;
  uint32_t id = static_cast<uint32_t>(program.vtables.size());
  vtable v;
  v.type_id = type;
  v.trait_id = trait_type;
  v.layout = layout_of(chased);
  program.vtables.push_back(v);
  // The id is recorded before the slots are filled, because default bodies below ask for further
  // vtables of the same type and may come back to this pair.
  vtable_ids.emplace(key, id);
  uint32_t trait = checker.type_first(checker.unalias(trait_type));
  std::span<const uint32_t> slots = dispatch_of(trait);
  // Copied, since lowering below can call dispatch_of again and move the storage that `slots`
  // points into.
  std::vector<uint32_t> methods(slots.begin(), slots.end());
  std::vector<uint32_t> functions, owners;
  for (uint32_t method : methods) {
    uint32_t fn = no_id, owner = id;
    uint32_t j = implementation(chased, method, trait_type);
    if (j != 0 && trait_of_method(j) == 0) {
      fn = method_target(j, chased).function;
    } else if (checker.has_body(method) || (j != 0 && checker.has_body(j))) {
      // The asked method's own default body wins over one found in another trait's method.
      uint32_t with = checker.has_body(method) ? method : j;
      uint32_t declaring = trait_of_method(with);
      uint32_t reaching = checker.bound_for(checker.unalias(trait_type), declaring);
      // A default body takes its receiver as a trait reference; it is
      // lowered once, or once for each instance of a generic trait.
      uint32_t instance = default_of(with, reaching, chased);
      // A typed default without an instance cannot be lowered for this type, so its slot keeps
      // no_id.
      if (instance != 0 || !checker.typed_default(with)) fn = function_of(with, instance);
      // A default inherited from a composed trait expects a receiver seen as that trait. The slot
      // then names the type's vtable for the declaring trait as its owner instead of this one.
      if (with == method && declaring != 0 && declaring != trait) owner = vtable_of(type, reaching);
    } else if (j == 0) {
      uint32_t name = checker.decl_name(method);
      if (uint32_t mt = checker.builtin_method(chased, name)) fn = builtin_function(chased, name, mt);
    }
    functions.push_back(fn);
    owners.push_back(owner);
  }
  // Indexed afresh by id, because the nested vtable_of calls may have grown program.vtables and
  // moved its elements.
  program.vtables[id].functions = std::move(functions);
  program.vtables[id].owners = std::move(owners);
  return id;
}

uint32_t lowerer::implementation(uint32_t type, uint32_t method, uint32_t trait_type) {
  return checker.implementing_member(type, method, trait_type);
}

// The names count only together with their owner: `length` qualifies on the range declaration but
// not on a span, and `hash` the other way round. The method must also be marked intrinsic.
bool lowerer::given_method(uint32_t method) {
  if (method == 0 || !checker.decl_has(method, df::intrinsic)) return false;
  uint32_t owner = checker.decl_owner(method), name = checker.decl_name(method);
  if (owner == 0) return false;
  bool range = owner == checker.std_decl(word::range);
  bool view = owner == checker.std_decl(word::span) || owner == checker.std_decl(word::slice) ||
              owner == checker.std_decl(word::string);
  if (range) return name == word::next || name == word::next_back || name == word::length;
  return view && (name == word::equals || name == word::hash || name == word::compare);
}

// Decides in order: a trait's method, a compiler-given body, a method of a generic owner, a plain
// function. A result with `holder` set names the trait whose method is called and carries no
// function chosen here.
target lowerer::method_target(uint32_t method, uint32_t receiver_type) {
  checker.resolve(method);
  uint32_t r = checker.unalias(receiver_type);
  target t;
  if (checker.trait_asks(method)) {
    uint32_t owner = checker.decl_owner(method);
    t.kind = checker.trait_in_terms(checker.decl_type(method), owner, checker.trait_reached(method, r), r);
    // A trait type or type parameter does not yet say which type is behind it, so no default body
    // can be picked for it.
    bool concrete = checker.named_kind(r) != dk::trait_type && checker.type_kind(r) != ty::param;
    if (concrete && checker.has_body(method)) {
      // The default body for the type: taking its receiver as a trait
      // reference, unless it is made for each implementing type.
      uint32_t instance = default_of(method, checker.implemented(r, trait_among(method)), r);
      if (instance != 0 || !checker.typed_default(method)) {
        t.function = function_of(method, instance);
        t.kind = function_type(method, instance);
        return t;
      }
    }
    t.holder = trait_of_method(method);
    return t;
  }
  if (given_method(method)) {
    // The compiler gives these a body per receiver type.
    t.kind = checker.method_type(method, r);
    t.function = builtin_function(r, checker.decl_name(method), t.kind);
    return t;
  }
  if (checker.decl_has(method, df::generic)) {
    // The instance for the receiver's type arguments, made here when
    // checking made none, as for a slot of a vtable; its body is checked
    // when it is lowered. The generic body itself never runs: its
    // parameters stand for nothing.
    uint32_t instance = checker.owner_instance(method, r);
    // Without parameters a missing instance is no problem, as instance 0 is then the method
    // itself.
    if (instance == 0 && checker.param_count(method) != 0) no_instance(method, r);
    t.function = function_of(method, instance);
    t.kind = instance != 0 ? function_type(method, instance) : checker.method_type(method, r);
    return t;
  }
  t.function = function_of(method, 0);
  t.kind = checker.decl_type(method);
  return t;
}

// An instance of 0 is a valid answer for a trait without parameters, and for a typed default it is
// left for the caller to judge. Only a default of a generic trait with no instance is reported.
uint32_t lowerer::default_of(uint32_t method, uint32_t trait_type, uint32_t type) {
  uint32_t instance = checker.default_instance(method, trait_type, type);
  if (instance != 0 || checker.typed_default(method)) return instance;
  uint32_t trait = trait_among(method);
  if (trait != 0 && checker.own_param_count(trait) != 0) no_instance(method, trait_type);
  return 0;
}

void lowerer::no_instance(uint32_t method, uint32_t receiver_type) {
  // The key is the method with instance 0. Once the method has such an entry the problem is not
  // reported again.
  if (function_ids.get(uint64_t(method) << 32)) return;
  std::string text = function_name(method, 0);
  text += ": The method is generic, and no instance of it is made for `";
  checker.describe_into(receiver_type, text, 0);
  text += "`.";
  problems.push_back(std::move(text));
}

// One function per pair of receiver type and method name. It is told from ordinary functions by
// the `builtin` name and `owner_type` stored on it.
uint32_t lowerer::builtin_function(uint32_t type, uint32_t name, uint32_t method_type) {
  uint64_t key = uint64_t(type) << 32 | name;
  if (std::optional<uint32_t> found = builtin_ids.get(key)) return *found;
  uint32_t id = add_function(std::string(checker.name_text(name)), signature_of(call_type(method_type)));
  builtin_ids.set(key, id);
  program.functions[id].builtin = name;
  program.functions[id].owner_type = type;
  want(id);
  return id;
}

// Only registers the pair and hands out its id; the table stays empty until fill_retraits runs.
uint32_t lowerer::retrait_of(uint32_t from, uint32_t to) {
  uint64_t key = uint64_t(from) << 32 | to;
  if (auto found = retrait_ids.find(key); found != retrait_ids.end()) return found->second;
  uint32_t id = static_cast<uint32_t>(program.retraits.size());
  retrait r;
  r.from = from;
  r.to = to;
  program.retraits.push_back(r);
  retrait_ids.emplace(key, id);
  return id;
}

// Must run once the needed vtables and retraits are registered, as a vtable added later has no
// entry in these tables. It first makes the missing target vtables, then builds the lists.
void lowerer::fill_retraits() {
  if (program.retraits.empty()) return;
  size_t start = 0;
  while (start < program.vtables.size()) {
    // The end is fixed before the round, so vtables made during it wait for the next. With 4
    // vtables and 2 added, the rounds cover 0 to 3 and then 4 and 5, and the loop stops when a
    // round adds none.
    size_t end = program.vtables.size();
    for (size_t v = start; v < end; ++v)
      for (size_t r = 0; r < program.retraits.size(); ++r)
        if (program.retraits[r].from == program.vtables[v].trait_id)
          vtable_of(program.vtables[v].type_id, program.retraits[r].to);
    start = end;
  }
  for (retrait& r : program.retraits) {
    // The list is indexed by source vtable. Entries whose trait is not `r.from` stay 0, which is
    // also a valid vtable id, so they carry no meaning.
    std::vector<uint32_t> list(program.vtables.size(), 0);
    for (size_t v = 0; v < program.vtables.size(); ++v)
      if (program.vtables[v].trait_id == r.from) list[v] = vtable_of(program.vtables[v].type_id, r.to);
    r.vtables = std::move(list);
  }
}

}  // namespace compiler
