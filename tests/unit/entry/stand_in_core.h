// A stand-in `core` for tests that lay out a toolchain tree of their own:
// what the built-in module names from `core`, and nothing more.
#pragma once

namespace entry_test {

inline constexpr const char* stand_in_core =
    "module core;\n"
    "pub trait hashable {}\n"
    "pub trait equatable {}\n"
    "pub trait ordered {}\n"
    "pub trait owning {}\n"
    "pub trait copyable {}\n"
    "pub trait moveable {}\n"
    "pub trait ordinal {}\n"
    "pub trait iterable<T> {}\n"
    "pub trait spannable<T> {}\n"
    "pub trait sliceable<T> {}\n"
    "pub trait extendable<T> {}\n"
    "pub trait sized_iterator<T> {}\n"
    "pub trait backward_iterator<T> {}\n"
    "pub trait indexable<K, V> {}\n"
    "pub trait assignable<K, V> {}\n"
    "pub struct allocator {}\n"
    "pub struct nodiscard {}\n";

}  // namespace entry_test
