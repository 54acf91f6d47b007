#!/usr/bin/env bash
# cmake/odr_link.sh on the sanitizer builds' one-definition-rule check: a clash that the
# link-time link reports fails it; g++ 12's report of an inline coroutine's frame used by two
# translation units does not, and is left out of the output; a link that fails stays failed.
set -euo pipefail
# shellcheck source=scripts/tests/check_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"
cd "$scratch"
cat >task.hpp <<'CPP'
#include <coroutine>
#include <string>
struct Task {
  struct promise_type {
    Task get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() {}
  };
};
struct Ready {
  bool await_ready() { return false; }
  bool await_suspend(std::coroutine_handle<>) { return false; }
  std::string await_resume() { return "x"; }
};
struct Take {
  std::string s;
  bool await_ready() { return false; }
  bool await_suspend(std::coroutine_handle<>) { return false; }
  void await_resume() {}
};
inline Take take(std::string s) { return {std::move(s)}; }
inline Task step() { co_await take(co_await Ready{}); }
CPP
# Two units that both use the coroutine; the second numbers its temporaries differently.
printf '#include "task.hpp"\nvoid one() { step(); }\n' >one.cpp
printf '#include <map>\n#include <string>\nstd::map<std::string, int> m{{"a", 1}};\n#include "task.hpp"\nvoid one();\nint main() { one(); step(); }\n' >main.cpp
# The same struct defined twice with other members.
printf 'struct Reading { int value; };\nint first(Reading r) { return r.value; }\n' >clash_a.cpp
printf 'struct Reading { double at; int value; };\nint second(Reading r) { return r.value; }\n' >clash_b.cpp
for f in one main clash_a clash_b; do g++ -std=c++23 -O2 -flto -ffat-lto-objects -c $f.cpp -o $f.o; done
for f in one main clash_a clash_b; do gcc-ar qc lib$f.a $f.o; done

# merge <archives...>: the build's check, every archive whole in one incremental link-time
# link; its messages in err.
merge() {
  "$repo/cmake/odr_link.sh" g++ -r -flto -flinker-output=rel -Wodr -Wl,--whole-archive "$@" \
    -Wl,--no-whole-archive -o merged.o 2>err
}
fails() { ! merge "$@"; }
lacks_text() { ! grep -q "$1" "$2"; }
check "a clash of two types fails" fails libclash_a.a libclash_b.a
check "and names the type" grep -q "type .struct Reading. violates the C++ One Definition Rule" err
check "an inline coroutine's frame in two units passes" merge libone.a libmain.a
check "without a report of it" lacks_text "One Definition Rule" err
check "a link that fails for another reason still fails" fails libone.a libmissing.a
check "with the linker's own message" grep -q "libmissing.a" err
finish
