// Text that a call may need and usually does not: the name of a call at a
// fault point is read only when the call fails, and nearly every call passes.
// A LazyText refers to a string, a literal or a function that makes the text,
// and makes it only when asked. Like a string_view it refers and does not own:
// it lives for one call, as a parameter.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

namespace emu {

class LazyText {
 public:
  LazyText(const char *text)
      : object_(text), make_([](const void *o) { return std::string(static_cast<const char *>(o)); }) {}
  LazyText(const std::string &text)
      : object_(&text), make_([](const void *o) { return *static_cast<const std::string *>(o); }) {}
  // A function returning the text, called at most once per str().
  template <class F>
  requires(std::is_invocable_r_v<std::string, const F &> && !std::is_convertible_v<const F &, const char *> &&
           !std::same_as<std::remove_cvref_t<F>, std::string> && !std::same_as<std::remove_cvref_t<F>, LazyText>)
      LazyText(const F &make)
      : object_(&make), make_([](const void *o) -> std::string { return (*static_cast<const F *>(o))(); }) {}

  std::string str() const { return make_(object_); }

 private:
  const void *object_;
  std::string (*make_)(const void *);
};

}  // namespace emu
