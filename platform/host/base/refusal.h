// SPDX-License-Identifier: MIT
// What a host routine that can refuse gives back: its value, or the refusal
// that stands in its place, in words for the user and naming what was
// refused (a machine file's key, an option, a disk's file). It is made as
// one or the other and stays so; a caller asks Refused() and then reaches
// either the value or the words, and reaching the one it does not hold is a
// fault of the caller that ends the program. Nothing is thrown from one
// file to another: toml++ and the standard library throw, and are caught
// where they are called.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace bootward::vpc {

// Why something was refused, in words for the user. A caller that passes a
// refusal on adds what it was doing: Context("drives.C.image") makes
// "drives.C.image: <why>", SaidOf("'c.img'") makes "'c.img' <why>" of the
// words that are a phrase about a thing ("is a vhd image that ..."), and
// Advising("convert it") makes "<why>; convert it", the way out after it.
class [[nodiscard]] Refusal {
public:
    explicit Refusal(std::string why) : why_(std::move(why)) {}

    const std::string& Why() const& { return why_; }
    std::string Why() && { return std::move(why_); }

    Refusal Context(std::string_view what) && { return Refusal(std::string(what) + ": " + why_); }
    Refusal SaidOf(std::string_view subject) && { return Refusal(std::string(subject) + " " + why_); }
    Refusal Advising(std::string_view wayOut) && { return Refusal(why_ + "; " + std::string(wayOut)); }

private:
    std::string why_;
};

namespace refusal_detail {

// Reaching what a Refusable does not hold: the caller's fault, not the
// user's, so the program ends at once, saying which.
[[noreturn]] inline void Unheld(const char* what) {
    std::fprintf(stderr, "bootward: internal error: %s of a Refusable that holds none\n", what);
    std::abort();
}

}  // namespace refusal_detail

template <typename T>
class [[nodiscard]] Refusable {
public:
    // The value (anything a T is made from: a unique_ptr of a derived
    // class, say).
    template <typename From = T>
    requires(std::is_constructible_v<T, From&&> && !std::is_same_v<std::remove_cvref_t<From>, Refusal> &&
             !std::is_same_v<std::remove_cvref_t<From>, Refusable>) Refusable(From&& value)
        : held_(std::in_place_index<0>, std::forward<From>(value)) {}
    Refusable(Refusal refusal) : held_(std::in_place_index<1>, std::move(refusal)) {}

    bool Refused() const { return held_.index() == 1; }

    T& Value() & { return *ValueHeld(); }
    const T& Value() const& { return *ValueHeld(); }
    T Value() && { return std::move(*ValueHeld()); }

    // The refusal's words; the refusal itself, to pass on as it is or with
    // what the caller was doing.
    const std::string& Why() const { return RefusalHeld()->Why(); }
    Refusal TakeRefusal() && { return std::move(*RefusalHeld()); }
    Refusal Context(std::string_view what) && { return std::move(*this).TakeRefusal().Context(what); }
    Refusal SaidOf(std::string_view subject) && { return std::move(*this).TakeRefusal().SaidOf(subject); }

private:
    T* ValueHeld() {
        if (T* value = std::get_if<0>(&held_)) return value;
        refusal_detail::Unheld("the value");
    }
    const T* ValueHeld() const { return const_cast<Refusable*>(this)->ValueHeld(); }
    Refusal* RefusalHeld() {
        if (Refusal* refusal = std::get_if<1>(&held_)) return refusal;
        refusal_detail::Unheld("the refusal");
    }
    const Refusal* RefusalHeld() const { return const_cast<Refusable*>(this)->RefusalHeld(); }

    std::variant<T, Refusal> held_;
};

namespace refusal_detail {

// What a Refusable of nothing holds when it is done.
struct Done {};

}  // namespace refusal_detail

// What a routine that gives back nothing but can refuse gives back: made
// empty, it is done; it has no value to reach.
template <>
class [[nodiscard]] Refusable<void> : private Refusable<refusal_detail::Done> {
    using Held = Refusable<refusal_detail::Done>;

public:
    Refusable() : Held(refusal_detail::Done{}) {}
    Refusable(Refusal refusal) : Held(std::move(refusal)) {}

    using Held::Context;
    using Held::Refused;
    using Held::SaidOf;
    using Held::TakeRefusal;
    using Held::Why;
};

}  // namespace bootward::vpc
