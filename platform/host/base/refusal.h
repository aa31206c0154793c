// SPDX-License-Identifier: MIT
// What a host routine that can refuse gives back: its value, or the refusal
// that stands in its place, in words for the user and naming what was
// refused (a machine file's key, an option, a disk's file). Nothing is
// thrown from one file to another: toml++ and the standard library throw, and are caught
// where they are called.
#pragma once
#include <string>
#include <type_traits>
#include <utility>

namespace bootward::vpc {

template <typename Value>
struct [[nodiscard]] Refusable {
    Value value{};
    std::string refusal;  // empty: nothing refused

    bool Refused() const { return !refusal.empty(); }
};

// What a routine that gives back nothing but can refuse gives back.
template <>
struct [[nodiscard]] Refusable<void> {
    std::string refusal;  // empty: nothing refused

    bool Refused() const { return !refusal.empty(); }
};

// The refusal of a Refusable of any value, passed on.
template <typename Value>
Refusable<Value> Refused(std::string why) {
    if constexpr (std::is_void_v<Value>) return {std::move(why)};
    else return {Value{}, std::move(why)};
}

}  // namespace bootward::vpc
