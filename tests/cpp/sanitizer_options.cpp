// Linked into every test binary of a KORVANE_SANITIZE or KORVANE_TSAN build: the sanitizers'
// default options, so a test run by ctest, by gtest discovery or by hand behaves the same (the
// ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS environment variables still override them).
extern "C" {

// Also catch use of a stack frame after its function returned, bad static initialisation
// order and string functions reading past a string's end; leaks end the run with a report.
const char* __asan_default_options() {
  return "detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
         "strict_string_checks=1";
}

// gRPC's name resolver (c-ares) keeps a few small allocations until the process ends; they are
// not ours to free.
const char* __lsan_default_suppressions() { return "leak:libcares.so\n"; }

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

#ifdef KORVANE_TSAN_SUPPRESSIONS
// The first race report ends the program with a failure; a lock-order report shows where both
// locks were taken; only the third-party reports listed in the file are let through.
const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1:suppressions=" KORVANE_TSAN_SUPPRESSIONS;
}
#endif

}  // extern "C"
