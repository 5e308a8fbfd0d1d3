#ifndef VANTELIS_TESTS_SANITIZEDBUILD_H
#define VANTELIS_TESTS_SANITIZEDBUILD_H

// VANTELIS_TESTS_SANITIZED is 1 when the tests are built with the address or
// the thread sanitizer, whose runtimes map memory of their own: a test that
// limits the address space, or makes a forked child run short of memory,
// cannot run under them (under the thread sanitizer the child dies in the
// runtime). GCC names them by macros, clang by __has_feature, which GCC
// before 14 does not know, hence the nested test.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTELIS_TESTS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTELIS_TESTS_SANITIZED 1
#endif
#endif

#ifndef VANTELIS_TESTS_SANITIZED
#define VANTELIS_TESTS_SANITIZED 0
#endif

#endif
